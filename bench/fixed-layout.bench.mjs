// Comic archives, FictionBook files and fixed-layout pages in headless Chromium (or WebKitGTK with
// VELMORA_ENGINE=webkit) with real layout:
//  - a 200-page, 60 MB comic archive (stored JPEG pages): parsing (directory and cover), opening
//    to the first spread, turning a spread;
//  - a 5 MB FictionBook file: parsing, opening to the first page in the paginator;
//  - page-blanche.epub (fixed layout): opening to the first spread.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, ROOT, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';
import { webkitThreadTime } from './webkit-cpu.mjs';

const RUNS = 7;

/** A FictionBook of about 5 MB: 100 sections of titled chapters. */
function bigFB2() {
  const para = i => `<p>天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。寒來暑往，秋收冬藏。閏餘成歲，律呂調陽。<emphasis>雲騰致雨</emphasis>，露結為霜。第${i}段。</p>`;
  const parts = [];
  let bytes = 0;
  for (let s = 1; bytes < 5 * 1024 * 1024; s++) {
    const paras = [];
    for (let i = 0; i < 120; i++) paras.push(para(i));
    const section = `<section id="s${s}"><title><p>第${s}章</p></title>${paras.join('')}</section>`;
    bytes += Buffer.byteLength(section);
    parts.push(section);
  }
  return `<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description><title-info><book-title>大書</book-title><author><nickname>佚名</nickname></author><lang>zh</lang></title-info></description>
<body><title><p>大書</p></title>${parts.join('')}</body></FictionBook>`;
}

const s = await startSession();
try {
  const page = await s.newPage('index.html');
  await page.evaluate(async () => {
    const { makeBook } = await import('/engine/view.js');
    const { ZipWriter, BlobWriter, BlobReader } = await import('/engine/vendor/zip.js');
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;width:1280px;height:760px;z-index:2147483647;background:#fff';
    document.body.append(host);

    // One noisy page of about 300 KB, stored 200 times under different names.
    const canvas = new OffscreenCanvas(1000, 1500);
    const ctx = canvas.getContext('2d');
    const noise = ctx.createImageData(1000, 1500);
    for (let i = 0; i < noise.data.length; i++) noise.data[i] = (i % 4 === 3) ? 255 : (Math.random() * 64 + (i % 4) * 60) | 0;
    ctx.putImageData(noise, 0, 0);
    const jpeg = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.75 });
    const writer = new ZipWriter(new BlobWriter('application/zip'), { level: 0 });
    for (let i = 1; i <= 200; i++) await writer.add(`page${i}.jpg`, new BlobReader(jpeg));
    window.comic = new File([await writer.close()], 'big.cbz');

    const views = [];
    /** Opens a book in a fresh view; resolves with the view once the first page is reported. */
    window.openView = async (book, init = {}) => {
      const view = document.createElement('ink-view');
      host.append(view);
      views.push(view);
      const first = new Promise(resolve => view.addEventListener('relocate', resolve, { once: true }));
      await view.open(book);
      if (view.renderer.setStyles) {
        for (const [k, v] of Object.entries({ flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' }))
          view.renderer.setAttribute(k, v);
        view.renderer.setStyles('html { writing-mode: vertical-rl; }');
      }
      await view.init(init);
      await first;
      return view;
    };
    window.closeViews = () => { for (const v of views.splice(0)) { v.close(); v.remove(); } };
    window.time = async fn => { const t0 = performance.now(); await fn(); return performance.now() - t0; };
    window.makeBook = makeBook;
  });

  // The page's main-thread CPU time is reported beside the wall time (Chromium's ThreadTime,
  // WebKitGTK's web process main thread from /proc): on a shared, busy machine it shows what the
  // work itself costs.
  const cdp = ENGINE === 'chromium' ? await page.context().newCDPSession(page) : null;
  await cdp?.send('Performance.enable');
  const webkitClock = ENGINE === 'webkit' ? webkitThreadTime(page) : null;
  /** @returns {Promise<number>} ms */
  const threadTime = async () => (cdp
    ? ((await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'ThreadTime')?.value ?? NaN) * 1000
    : webkitClock?.() ?? NaN);
  const engine = ENGINE === 'webkit' ? ' in WebKitGTK' : '';
  // The opening runs make the book in the same page call as the timed opening, so their CPU
  // time includes the parse and is shown without a target.
  const report = (name, { times, cpu }, target, withParse = false) => {
    console.log(`${name}${engine}: median ${median(times).toFixed(1)} ms (target ≤ ${target} ms)`);
    if (!cpu.length || !cpu.every(Number.isFinite)) return;
    console.log(withParse
      ? `${name}${engine}, main-thread CPU with the parse: median ${median(cpu).toFixed(1)} ms`
      : `${name}${engine}, main-thread CPU: median ${median(cpu).toFixed(1)} ms (target ≤ ${target} ms)`);
  };
  const runs = async fn => {
    await page.evaluate(fn); // warm-up
    const times = [], cpu = [];
    for (let i = 0; i < RUNS; i++) {
      const before = await threadTime();
      times.push(await page.evaluate(fn));
      cpu.push(await threadTime() - before);
    }
    return { times, cpu };
  };

  const size = await page.evaluate(() => window.comic.size);
  console.log(`(comic archive: 200 pages, ${(size / 1048576).toFixed(1)} MB)`);
  report('comic parse, 200 pages (directory and cover)', await runs(() => time(async () => {
    const book = await makeBook(comic);
    await book.getCover();
    book.destroy();
  })), 200);
  report('comic open to the first spread', await runs(async () => {
    const book = await makeBook(comic);
    book.dir = 'rtl';
    const t = await time(() => openView(book));
    closeViews();
    book.destroy();
    return t;
  }), 300, true);
  {
    const turns = await page.evaluate(async () => {
      const book = await makeBook(comic);
      book.dir = 'rtl';
      const view = await openView(book);
      const times = [];
      // each spread is looked at for 0.4 s before the turn, as a reader does, so that the next
      // spread has been loaded ahead
      for (let i = 0; i < 30; i++) {
        await new Promise(r => setTimeout(r, 400));
        times.push(await time(() => view.next()));
      }
      closeViews();
      book.destroy();
      return times;
    });
    report('comic turn a spread (each shown 0.4 s first)', { times: turns, cpu: [] }, 100);
  }

  const fb2 = bigFB2();
  await page.evaluate(text => { window.fb2 = new File([text], 'big.fb2'); }, fb2);
  console.log(`(FictionBook: ${(Buffer.byteLength(fb2) / 1048576).toFixed(1)} MB)`);
  report('FictionBook parse, 5 MB', await runs(() => time(async () => (await makeBook(fb2)).destroy())), 400);
  report('FictionBook open to the first page', await runs(async () => {
    const book = await makeBook(fb2);
    book.dir = 'rtl';
    const t = await time(() => openView(book, { showTextStart: true }));
    closeViews();
    book.destroy();
    return t;
  }), 300, true);

  const epub = readFileSync(join(ROOT, 'tests', 'fixtures', 'epub', 'page-blanche.epub')).toString('base64');
  await page.evaluate(b64 => { window.blanche = new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], 'page-blanche.epub'); }, epub);
  report('page-blanche open to the first spread', await runs(async () => {
    const book = await makeBook(blanche);
    book.dir = 'rtl';
    const t = await time(() => openView(book, { showTextStart: true }));
    closeViews();
    book.destroy?.();
    return t;
  }), 300, true);
} finally {
  await s.close();
}
