// The reading engine against a peer, the npm package epubjs (with jszip), used only through its
// published API, in the same page of the same browser, alternating run by run:
//  - parse: from the book's File (as the library hands it over) to the package, spine and table
//    of contents read; the peer's time includes reading the File's bytes, which it takes whole;
//  - open: from the File to the first page shown;
//  - chapter crossing: on the last page of a section, "next" until the next section's first
//    page is reported;
//  - jump: from the first section to the start of the middle section (half the spine).
// Before a crossing or a jump the reader rests on the page for a second, as a reader does (what
// an engine prepares while the reader rests is its own business).
// Books: moby-dick (large), accessible_epub_3 (middle), 閒話選 (small, Chinese) and kusamakura
// (vertical Japanese). Each figure is the median of RUNS runs; the ratio is ours / the peer's.
//
// The page is the preview's front end seen through a loopback proxy that adds the peer's
// scripts under /peer/ and leaves out the content security policy (which forbids scripts from
// anywhere but the program), so both engines run in one page. Chromium by default; WebKitGTK
// with VELMORA_ENGINE=webkit (under Xvfb).
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = Number(process.env.PEER_RUNS || 9);
const SHARED = join(ROOT, '..', 'shared', 'fixtures', 'epub');
const BOOKS = [
  ['moby-dick', join(ROOT, 'tests', 'fixtures', 'epub', 'moby-dick.epub')],
  ['accessible_epub_3', join(SHARED, 'accessible_epub_3.epub')],
  ['閒話選', join(ROOT, 'tests', 'fixtures', 'epub', '閒話選-epub3.epub')],
  ['kusamakura', join(ROOT, 'tests', 'fixtures', 'epub', 'kusamakura-japanese-vertical-writing.epub')],
].filter(([, path]) => existsSync(path));
const PEER_FILES = {
  '/peer/jszip.js': join(ROOT, 'node_modules', 'jszip', 'dist', 'jszip.min.js'),
  '/peer/epub.js': join(ROOT, 'node_modules', 'epubjs', 'dist', 'epub.min.js'),
};

/** A loopback proxy to the preview that also serves the peer's scripts, without the CSP. */
async function startProxy(target) {
  const server = createServer(async (req, res) => {
    const path = (req.url || '/').split('?')[0];
    if (PEER_FILES[path]) {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(readFileSync(PEER_FILES[path]));
      return;
    }
    try {
      const answer = await fetch(new URL(req.url || '/', target));
      const headers = {};
      for (const [k, v] of answer.headers) {
        if (!/^(content-security-policy|content-encoding|content-length|transfer-encoding|connection)$/i.test(k)) headers[k] = v;
      }
      res.writeHead(answer.status, headers);
      res.end(Buffer.from(await answer.arrayBuffer()));
    } catch (e) {
      res.writeHead(502);
      res.end(String(e));
    }
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  const { port } = /** @type {import('node:net').AddressInfo} */ (server.address());
  return { url: `http://127.0.0.1:${port}/`, close: () => server.close() };
}

const s = await startSession();
const proxy = await startProxy(s.url);
try {
  const page = await s.newPage(null);
  await page.goto(proxy.url + 'bench.html');
  await page.evaluate(async () => {
    for (const src of ['/peer/jszip.js', '/peer/epub.js']) {
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = src;
        script.onload = resolve;
        script.onerror = () => reject(new Error(`${src} did not load`));
        document.head.append(script);
      });
    }
    const { makeBook } = await import('/engine/view.js');
    const W = 1200, H = 760;
    // the rest on a page before a crossing or a jump, in ms
    const REST = 1000;
    const frame = () => {
      const el = document.createElement('div');
      el.style.cssText = `position:fixed;left:0;top:0;width:${W}px;height:${H}px;background:#fff;z-index:2147483647`;
      document.body.append(el);
      return el;
    };
    /** @type {Record<string, File>} */
    const files = {};
    const bytesOf = async name => files[name].arrayBuffer();

    // --- ours ---
    const ourView = async (file, el) => {
      const view = /** @type {any} */ (document.createElement('ink-view'));
      view.style.cssText = 'display:block;width:100%;height:100%';
      el.append(view);
      const book = await makeBook(file);
      await view.open(book);
      for (const [k, v] of Object.entries({ flow: 'paginated', margin: '48px', gap: '6%', 'max-column-count': '1' }))
        view.renderer.setAttribute(k, v);
      return { view, book };
    };
    /** Resolves with the time of the first relocation that satisfies `ok`. */
    const ourRelocate = (view, ok = () => true) => new Promise(resolve => {
      const on = e => { if (ok(e.detail)) { view.renderer.removeEventListener('relocate', on); resolve(performance.now()); } };
      view.renderer.addEventListener('relocate', on);
    });
    const ours = {
      parse: async name => {
        const t0 = performance.now();
        const book = await makeBook(files[name]);
        const t = performance.now() - t0;
        book.destroy?.();
        return t;
      },
      open: async name => {
        const el = frame();
        const t0 = performance.now();
        const { view, book } = await ourView(files[name], el);
        const shown = ourRelocate(view);
        await view.init({});
        const t = (await shown) - t0;
        view.close(); el.remove(); book.destroy?.();
        return t;
      },
      cross: async (name, index) => {
        const el = frame();
        const { view, book } = await ourView(files[name], el);
        await view.goTo(index + 1);
        await view.prev();
        await new Promise(r => setTimeout(r, REST));
        const t0 = performance.now();
        const shown = ourRelocate(view, d => d.index === index + 1);
        await view.next();
        const t = (await shown) - t0;
        view.close(); el.remove(); book.destroy?.();
        return t;
      },
      jump: async (name, index) => {
        const el = frame();
        const { view, book } = await ourView(files[name], el);
        await view.goTo(0);
        await new Promise(r => setTimeout(r, REST));
        const t0 = performance.now();
        const shown = ourRelocate(view, d => d.index === index);
        await view.goTo(index);
        const t = (await shown) - t0;
        view.close(); el.remove(); book.destroy?.();
        return t;
      },
    };

    // --- the peer, through its published API ---
    const ePub = /** @type {any} */ (window).ePub;
    const peerOpen = async (name, el) => {
      const book = ePub(await bytesOf(name));
      const rendition = book.renderTo(el, { width: W, height: H, flow: 'paginated', spread: 'none' });
      return { book, rendition };
    };
    const peerRelocate = (rendition, ok = () => true) => new Promise(resolve => {
      const on = location => { if (ok(location)) { rendition.off('relocated', on); resolve(performance.now()); } };
      rendition.on('relocated', on);
    });
    const peer = {
      parse: async name => {
        const t0 = performance.now();
        const book = ePub(await bytesOf(name));
        await book.opened;
        await book.loaded.navigation;
        const t = performance.now() - t0;
        book.destroy();
        return t;
      },
      open: async name => {
        const el = frame();
        const t0 = performance.now();
        const book = ePub(await bytesOf(name));
        const rendition = book.renderTo(el, { width: W, height: H, flow: 'paginated', spread: 'none' });
        const shown = peerRelocate(rendition);
        await rendition.display();
        const t = (await shown) - t0;
        book.destroy(); el.remove();
        return t;
      },
      cross: async (name, index) => {
        const el = frame();
        const { book, rendition } = await peerOpen(name, el);
        await book.opened;
        await rendition.display(book.spine.get(index + 1).href);
        await rendition.prev();
        await new Promise(r => setTimeout(r, REST));
        const t0 = performance.now();
        const shown = peerRelocate(rendition, l => l.start.index === index + 1);
        await rendition.next();
        const t = (await shown) - t0;
        book.destroy(); el.remove();
        return t;
      },
      jump: async (name, index) => {
        const el = frame();
        const { book, rendition } = await peerOpen(name, el);
        await book.opened;
        await rendition.display(book.spine.get(0).href);
        await new Promise(r => setTimeout(r, REST));
        const t0 = performance.now();
        const shown = peerRelocate(rendition, l => l.start.index === index);
        await rendition.display(book.spine.get(index).href);
        const t = (await shown) - t0;
        book.destroy(); el.remove();
        return t;
      },
    };
    const sides = /** @type {any} */ ({ ours, peer });
    Object.assign(window, {
      benchAdd: (name, b64) => { files[name] = new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], `${name}.epub`); },
      // a section with a following section, not the first, about a quarter into the spine; and the middle
      benchSections: async name => {
        const book = await makeBook(files[name]);
        const n = book.sections.length;
        const linear = i => book.sections[i]?.linear !== 'no';
        let cross = Math.max(1, Math.floor(n / 4));
        while (cross < n - 2 && !(linear(cross) && linear(cross + 1))) cross++;
        const middle = Math.floor(n / 2);
        book.destroy?.();
        return { n, cross, middle };
      },
      benchRun: (side, measure, name, index) => sides[side][measure](name, index),
    });
  });

  console.log(`# ${ENGINE}, ${RUNS} alternating runs per figure (ms; ratio = ours / peer)`);
  for (const [name, path] of BOOKS) {
    await page.evaluate(([n, b]) => window.benchAdd(n, b), [name, readFileSync(path).toString('base64')]);
    const { n, cross, middle } = await page.evaluate(name => window.benchSections(name), name);
    for (const [measure, index, label] of [
      ['parse', 0, 'parse'],
      ['open', 0, 'open to the first page'],
      ['cross', cross, `turn into section ${cross + 1} of ${n}`],
      ['jump', middle, `jump to section ${middle} of ${n}`],
    ]) {
      const times = { ours: [], peer: [] };
      try {
        for (const side of ['ours', 'peer']) await page.evaluate(a => window.benchRun(...a), [side, measure, name, index]); // warm-up
        for (let i = 0; i < RUNS; i++) {
          for (const side of i % 2 ? ['peer', 'ours'] : ['ours', 'peer'])
            times[side].push(await page.evaluate(a => window.benchRun(...a), [side, measure, name, index]));
        }
        const o = median(times.ours), p = median(times.peer);
        console.log(`${name} ${label}: ours ${o.toFixed(1)}, peer ${p.toFixed(1)}, ratio ${(o / p).toFixed(2)} (target ≤ 0.50)`);
      } catch (e) {
        console.log(`${name} ${label}: FAILED ${e.message.split('\n')[0]}`);
      }
    }
  }
} finally {
  proxy.close();
  await s.close();
}
