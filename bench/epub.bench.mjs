// EPUB loader in headless Chromium:
//  - import of moby-dick.epub (144 sections): opening the ZIP, parsing the package, navigation
//    and metadata, and reading the cover;
//  - opening the same book to its first page in the view (from the file to the first relocation);
//  - rewriting one section document that refers to 50 images and 5 style sheets into Blob URLs.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 9;

const s = await startSession();
try {
  const page = await s.newPage('');
  const moby = readFileSync(join(ROOT, 'tests', 'fixtures', 'epub', 'moby-dick.epub')).toString('base64');
  await page.evaluate(async b64 => {
    const { makeBook } = await import('/engine/view.js');
    const { EPUB } = await import('/engine/epub.js');
    const file = new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], 'moby-dick.epub');
    document.body.replaceChildren();

    window.benchImport = async () => {
      const t0 = performance.now();
      const book = await makeBook(file);
      const cover = await book.getCover();
      await cover.arrayBuffer();
      const t = performance.now() - t0;
      book.destroy();
      return t;
    };

    window.benchFirstPage = async () => {
      const view = document.createElement('ink-view');
      view.style.cssText = 'display:block;position:fixed;inset:0;width:1200px;height:760px;background:#fff';
      document.body.append(view);
      const t0 = performance.now();
      const first = new Promise(resolve => view.addEventListener('relocate', () => resolve(performance.now()), { once: true }));
      const book = await makeBook(file);
      await view.open(book);
      await view.init({ showTextStart: true });
      const t = (await first) - t0;
      view.close();
      view.remove();
      book.destroy();
      return t;
    };

    // A package whose one section refers to 50 images and 5 style sheets (each style sheet with
    // a background image and an imported font).
    const files = {
      'META-INF/container.xml': `<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>
        <rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    };
    const items = ['<item id="s" href="Text/s.xhtml" media-type="application/xhtml+xml"/>', '<item id="f" href="Fonts/f.woff" media-type="font/woff"/>'];
    const png = new Uint8Array(2048).fill(7);
    for (let i = 0; i < 50; i++) {
      items.push(`<item id="i${i}" href="Images/i${i}.png" media-type="image/png"/>`);
      files[`OEBPS/Images/i${i}.png`] = png;
    }
    for (let i = 0; i < 5; i++) {
      items.push(`<item id="c${i}" href="Styles/c${i}.css" media-type="text/css"/>`);
      files[`OEBPS/Styles/c${i}.css`] = `@font-face { font-family: F${i}; src: url(../Fonts/f.woff) }\n`
        + `p.x${i} { background: url("../Images/i${i}.png") no-repeat; text-indent: 2em; margin: 0 }\n`.repeat(20);
    }
    files['OEBPS/Fonts/f.woff'] = new Uint8Array(20000).fill(1);
    files['OEBPS/content.opf'] = `<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="u">
      <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="u">b</dc:identifier><dc:title>B</dc:title></metadata>
      <manifest>${items.join('')}</manifest><spine><itemref idref="s"/></spine></package>`;
    const paras = [];
    for (let i = 0; i < 400; i++) paras.push(`<p class="x${i % 5}">第${i}段：天地玄黃，宇宙洪荒，日月盈昃，辰宿列張。</p>`);
    for (let i = 0; i < 50; i++) paras.splice(i * 8, 0, `<figure><img src="../Images/i${i}.png" alt="圖${i}"/></figure>`);
    files['OEBPS/Text/s.xhtml'] = `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>s</title>
      ${Array.from({ length: 5 }, (_, i) => `<link rel="stylesheet" href="../Styles/c${i}.css"/>`).join('')}</head><body>${paras.join('\n')}</body></html>`;
    const enc = new TextEncoder();
    const bytes = v => typeof v === 'string' ? enc.encode(v) : v;
    const loader = {
      loadText: async p => p in files ? (typeof files[p] === 'string' ? files[p] : new TextDecoder().decode(files[p])) : null,
      loadBlob: async (p, type) => p in files ? new Blob([bytes(files[p])], type ? { type } : {}) : null,
      getSize: p => p in files ? bytes(files[p]).length : 0,
    };
    const book = await new EPUB(loader).init();
    window.benchRewrite = async () => {
      const t0 = performance.now();
      await book.sections[0].load();
      const t = performance.now() - t0;
      book.sections[0].unload();
      return t;
    };
  }, moby);

  for (const [fn, name, target] of [
    ['benchImport', 'EPUB import (parse and cover), moby-dick', 300],
    ['benchFirstPage', 'EPUB open to the first page, moby-dick', 300],
    ['benchRewrite', 'EPUB section rewrite, 50 images and 5 style sheets', 50],
  ]) {
    await page.evaluate(f => window[f](), fn); // warm-up
    const times = [];
    for (let i = 0; i < RUNS; i++) times.push(await page.evaluate(f => window[f](), fn));
    console.log(`${name}: median ${median(times).toFixed(1)} ms (target ≤ ${target} ms)`);
  }
} finally {
  await s.close();
}
