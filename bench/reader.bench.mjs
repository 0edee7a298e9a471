// Opening a shelf book in the reader screen, in headless Chromium (or WebKitGTK with
// VELMORA_ENGINE=webkit): from `openReader` to the first relocation shown (the first page with
// its running heads), for the sample book and for a 5 MB plain-text novel, with the default
// appearance (vertical, typesetting on).
import { startSession, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 7;
const TARGET_MS = 400;

const s = await startSession();
try {
  const page = await s.newPage('');
  await page.waitForFunction(() => window.__velmora);
  const ids = await page.evaluate(async () => {
    const v = window.__velmora;
    const para = i => `　　${'天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。寒來暑往，秋收冬藏。'.repeat(4)}第${i}段。`;
    const lines = ['五百萬字節的小說', ''];
    let bytes = 0;
    for (let c = 1; bytes < 5 * 1024 * 1024; c++) {
      lines.push(`第${c}章　標題`);
      for (let i = 0; i < 40; i++) { const p = para(i); lines.push(p); bytes += p.length * 3; }
    }
    const sample = await (await fetch('sample/fusheng-liuji.txt')).arrayBuffer();
    await v.importFiles([new File([sample], '浮生六記（節選）.txt'), new File([lines.join('\r\n')], '長篇.txt')], { quiet: true });
    const id = label => document.querySelector(`#grid [aria-label="打開 ${label}"]`).getAttribute('data-open');
    return { sample: id('浮生六記（節選）'), novel: id('長篇') };
  });
  for (const [name, id] of Object.entries(ids)) {
    const times = [];
    for (let i = 0; i < RUNS + 1; i++) {
      const ms = await page.evaluate(async id => {
        const v = window.__velmora;
        const t0 = performance.now();
        await v.openReader(id);
        await new Promise(r => { const poll = () => (v.current?.view.lastLocation ? r() : setTimeout(poll, 1)); poll(); });
        const t = performance.now() - t0;
        await v.closeReader();
        return t;
      }, id);
      if (i > 0) times.push(ms); // the first run warms the caches
    }
    console.log(`reader open to first page in ${ENGINE === 'webkit' ? 'WebKitGTK' : 'Chromium'} (${name}): median ${median(times).toFixed(1)} ms (target ≤ ${TARGET_MS} ms)`);
  }
} finally {
  await s.close();
}
