// Opening a book in the view, in headless Chromium with real layout: from `open` to the first
// relocation (the first page shown), for
//  - a 1 MB text in one single section (one long chapter document), and
//  - a book of 300 chapters made by the plain-text loader.
import { startSession } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 7;
const TARGET_MS = 300;

const s = await startSession();
try {
  const page = await s.newPage('index.html');
  await page.evaluate(async () => {
    const { makeTxtBookFromText } = await import('/formats/txt.js');
    await import('/engine/view.js');
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:760px;z-index:2147483647;background:#fff';
    document.body.append(host);
    const para = i => `${'天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽'.repeat(3)}${i}。`;
    const XHTML = 'application/xhtml+xml';

    // One section of about 1 MB of UTF-8 (3 bytes per Chinese character).
    const paras = [];
    for (let i = 0, bytes = 0; bytes < 1 << 20; i++) { const p = `<p>${para(i)}</p>`; paras.push(p); bytes += p.length * 3; }
    const big = `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-Hant"><head><title>t</title></head><body>${paras.join('\n')}</body></html>`;
    const single = () => {
      let url = null;
      const section = {
        id: 0, size: new TextEncoder().encode(big).length,
        load: () => (url ??= URL.createObjectURL(new Blob([big], { type: XHTML }))),
        unload: () => { if (url) URL.revokeObjectURL(url); url = null; },
      };
      return {
        sections: [section], toc: [{ label: '全文', href: '0' }],
        resolveHref: href => ({ index: Number(href) }),
        splitTOCHref: href => (href == null ? [] : [Number(href), null]),
        getTOCFragment: doc => doc.body,
        destroy: () => section.unload(),
      };
    };

    // 300 chapters of 20 paragraphs each.
    const lines = [];
    for (let c = 1; c <= 300; c++) { lines.push(`第${c}章 標題`); for (let i = 0; i < 20; i++) lines.push(para(i)); }
    const chaptersText = lines.join('\n');
    const chapters = () => makeTxtBookFromText(chaptersText, '三百章');

    window.benchOpen = async kind => {
      const book = kind === 'single' ? single() : chapters();
      const view = document.createElement('ink-view');
      host.append(view);
      const t0 = performance.now();
      const first = new Promise(resolve => view.addEventListener('relocate', () => resolve(performance.now()), { once: true }));
      await view.open(book);
      for (const [k, v] of Object.entries({ flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' }))
        view.renderer.setAttribute(k, v);
      await view.init({ showTextStart: true });
      const t1 = await first;
      view.close();
      view.remove();
      book.destroy?.();
      return t1 - t0;
    };
  });

  // The page's main-thread CPU time is reported beside the wall time: on a shared, busy machine
  // it shows what the work itself costs.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'ThreadTime')?.value ?? NaN;
  for (const [kind, name] of [['single', 'view open to first page, 1 MB single section'], ['chapters', 'view open to first page, 300 sections']]) {
    await page.evaluate(k => window.benchOpen(k), kind); // warm-up
    const times = [], cpu = [];
    for (let i = 0; i < RUNS; i++) {
      const before = await threadTime();
      times.push(await page.evaluate(k => window.benchOpen(k), kind));
      cpu.push((await threadTime() - before) * 1000);
    }
    console.log(`${name}: median ${median(times).toFixed(1)} ms (target ≤ ${TARGET_MS} ms)`);
    console.log(`${name}, main-thread CPU: median ${median(cpu).toFixed(1)} ms (target ≤ ${TARGET_MS} ms)`);
  }
} finally {
  await s.close();
}
