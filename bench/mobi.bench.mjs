// Kindle books in headless Chromium:
//  - import (open, metadata and cover) of a ~5 MB old-style book written by the tests' writer
//    (閒話集's text repeated, chapters at page breaks, a contents page, a cover);
//  - import of the KF8 edition of 閒話集 (tests/fixtures/kindle);
//  - opening each 閒話集 edition to its first page in the view;
//  - a TOC jump to the middle of the KF8 edition: the loader's share (position and section
//    document), and the whole jump in the view from the first page and from within the section,
//    and from the first page once more with the text vertical and in the built-in typeface (its
//    faces cut by Unicode range, as the reader shows it).
// Each figure is given as wall time and as the page's main-thread CPU time. With
// VELMORA_ENGINE=webkit the same runs in WebKitGTK, whose main-thread time is read from the
// page's web processes in /proc (bench/webkit-cpu.mjs).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';
import { webkitThreadTime } from './webkit-cpu.mjs';
import * as W from '../tests/browser/mobi-writer.mjs';

// `node bench/mobi.bench.mjs [WORD] [RUNS]`: only the figures whose name holds WORD, RUNS timed runs
const [ONLY = '', RUNS_ARG] = process.argv.slice(2);
const RUNS = Number(RUNS_ARG) || 9;
const FIXTURES = join(ROOT, 'tests', 'fixtures', 'kindle');

/** ~5 MB of old-style HTML: 閒話集's paragraphs, 60 chapters a page break apart, a contents page. */
function bigOldStyleBook() {
  const lines = readFileSync(join(ROOT, 'tests', 'fixtures', 'txt', '閒話集-utf8-bom.txt'), 'utf8')
    .replace(/^\uFEFF/, '').split('\n').map(l => l.trim()).filter(Boolean);
  const chapter = lines.map(l => `<p>${l}</p>`).join('');
  const parts = ['<html><head><guide><reference type="toc" title="目錄" filepos={{toc}} /></guide></head><body>'];
  const links = [];
  for (let i = 0; Buffer.byteLength(parts.join('')) < 5e6; i++) {
    parts.push(`⟦c${i}⟧<h2>第${i + 1}回</h2>${chapter}<mbp:pagebreak/>`);
    links.push(`<p><a filepos={{c${i}}}>第${i + 1}回</a></p>`);
  }
  parts.push(`⟦toc⟧<h2>目錄</h2>${links.join('')}</body></html>`);
  const cover = Uint8Array.from(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  return W.mobi6File({ html: W.resolveFilepos(parts.join('')), resources: [cover], exth: [[503, '閒話集'], [100, '佚名'], [201, 0]] });
}

const s = await startSession();
try {
  const page = await s.newPage('');
  const files = {
    big: bigOldStyleBook(),
    mobi6: readFileSync(join(FIXTURES, '閒話集-mobi6.mobi')),
    kf8: readFileSync(join(FIXTURES, '閒話集-kf8.azw3')),
    joint: readFileSync(join(FIXTURES, '閒話集-joint.mobi')),
  };
  console.log(`old-style book written: ${(files.big.length / 1e6).toFixed(1)} MB`);
  await page.evaluate(async files => {
    const { makeBook } = await import('/engine/view.js');
    const file = name => new File([Uint8Array.from(atob(files[name]), c => c.charCodeAt(0))], `${name}.mobi`);
    const all = Object.fromEntries(Object.keys(files).map(name => [name, file(name)]));

    window.benchImport = async name => {
      const t0 = performance.now();
      const book = await makeBook(all[name]);
      void book.metadata.title;
      const cover = await book.getCover();
      await cover.arrayBuffer();
      const t = performance.now() - t0;
      book.destroy();
      return t;
    };

    const mount = () => {
      document.body.replaceChildren();
      const view = document.createElement('ink-view');
      view.style.cssText = 'display:block;position:fixed;inset:0;width:1200px;height:760px;background:#fff';
      document.body.append(view);
      return view;
    };

    window.benchFirstPage = async name => {
      const view = mount();
      const t0 = performance.now();
      const first = new Promise(resolve => view.addEventListener('relocate', () => resolve(performance.now()), { once: true }));
      const book = await makeBook(all[name]);
      await view.open(book);
      await view.init({ showTextStart: false });
      const t = (await first) - t0;
      view.close();
      view.remove();
      book.destroy();
      return t;
    };

    const flat = items => (items ?? []).flatMap(i => [i, ...flat(i.subitems)]);
    const middle = book => { const toc = flat(book.toc); return toc[Math.floor(toc.length / 2)]; };

    // the loader's share of a jump: resolving the position and making the section document
    window.benchTOCTarget = async name => {
      const book = await makeBook(all[name]);
      const t0 = performance.now();
      const target = await book.resolveHref(middle(book).href);
      await book.sections[target.index].load();
      const t = performance.now() - t0;
      book.destroy();
      return t;
    };

    // from the book's first page (another section) or from the start of the target's section;
    // the book is opened beforehand and closed afterwards, outside the measured call
    let jump = null;
    // `styled`: vertical and in the built-in typeface, whose faces are cut by Unicode range
    const fonts = new URL('fonts/fonts.css', document.baseURI).href;
    const STYLED = `@import url("${fonts}");\nhtml{writing-mode:vertical-rl !important}\nbody{font-family:"Velmora Serif" !important}`;
    window.benchTOCJumpSetUp = async (name, within, styled) => {
      const view = mount();
      const book = await makeBook(all[name]);
      await view.open(book);
      if (styled) view.renderer.setStyles(STYLED);
      await view.init({ showTextStart: false });
      const item = middle(book);
      if (within) await view.goTo((await book.resolveHref(item.href)).index);
      jump = { view, book, item };
    };
    window.benchTOCJump = async () => {
      const { view, item } = jump;
      const t0 = performance.now();
      const landed = new Promise(resolve => view.addEventListener('relocate', () => resolve(performance.now()), { once: true }));
      await view.goTo(item.href);
      return (await landed) - t0;
    };
    window.benchTOCJumpTearDown = () => {
      jump.view.close();
      jump.view.remove();
      jump.book.destroy();
      jump = null;
    };
  }, Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v).toString('base64')])));

  // The page's main-thread CPU time is shown beside the wall time: on a shared, busy machine it
  // shows what the work itself costs.
  let threadTime;
  if (ENGINE === 'webkit') {
    const clock = webkitThreadTime(page);
    threadTime = async () => clock() / 1000;
  } else {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'ThreadTime')?.value ?? NaN;
  }

  for (const [fn, arg, name, target, within = false, styled = false] of [
    ['benchImport', 'big', 'MOBI 6 import (parse, metadata, cover), ~5 MB', 500],
    ['benchImport', 'kf8', 'KF8 import (parse, metadata, cover), 閒話集', 150],
    ['benchFirstPage', 'mobi6', 'MOBI 6 open to the first page, 閒話集', 300],
    ['benchFirstPage', 'kf8', 'KF8 open to the first page, 閒話集', 300],
    ['benchFirstPage', 'joint', 'combined file open to the first page, 閒話集', 300],
    ['benchTOCTarget', 'kf8', 'KF8 TOC target: position resolved and section document made, 閒話集', 200],
    ['benchTOCJump', 'kf8', 'KF8 TOC jump to the middle from the first page (into the 1.1 MB section), 閒話集', 200],
    ['benchTOCJump', 'kf8', 'KF8 TOC jump to the middle within its section, 閒話集', 200, true],
    ['benchTOCJump', 'kf8', 'KF8 TOC jump to the middle from the first page, vertical, in the built-in typeface, 閒話集', 200, false, true],
  ]) {
    if (!name.includes(ONLY)) continue;
    const setUp = fn === 'benchTOCJump' ? () => page.evaluate(([a, w, st]) => window.benchTOCJumpSetUp(a, w, st), [arg, within, styled]) : null;
    const tearDown = fn === 'benchTOCJump' ? () => page.evaluate(() => window.benchTOCJumpTearDown()) : null;
    const run = async () => {
      await setUp?.();
      const before = await threadTime();
      const t = await page.evaluate(([f, a]) => window[f](a), [fn, arg]);
      const cpu = (await threadTime() - before) * 1000;
      await tearDown?.();
      return [t, cpu];
    };
    await run(); // warm-up
    const times = [], cpu = [];
    for (let i = 0; i < RUNS; i++) {
      const [t, c] = await run();
      times.push(t);
      cpu.push(c);
    }
    console.log(`${name}${ENGINE === 'webkit' ? ' in WebKitGTK' : ''}: median ${median(times).toFixed(1)} ms (target ≤ ${target} ms); main-thread CPU ${median(cpu).toFixed(1)} ms`);
  }
} finally {
  await s.close();
}
