// Importing 200 small text files in one drop on the start page (headless Chromium, empty
// library), with a PerformanceObserver for long tasks (over 50 ms): the window must stay
// responsive while the files go in one after another, no task longer than 100 ms between
// files. Tasks are told apart by how many books were on the shelf when they were reported:
// none yet (the drop and the first file), some (between files), all (the last file, the
// summary and the first drawing of the 200 new cards).
import { startSession } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const FILES = 200;
const RUNS = 3;

const longest = xs => Math.max(0, ...xs);

const s = await startSession();
try {
  const runs = [];
  for (let r = 0; r < RUNS; r++) {
    const page = await s.newPage('index.html');
    await page.waitForFunction(() => window.__velmora?.importFiles);
    runs.push(await page.evaluate(async n => {
      const { books } = await import('/library/library.js');
      const para = '少年讀書，如隙中窺月；中年讀書，如庭中望月；老年讀書，如臺上玩月。皆以閱歷之淺深，為所得之淺深耳。';
      const dt = new DataTransfer();
      for (let i = 0; i < n; i++) {
        const text = `第一章\r\n${para.repeat(20)}\r\n第二章\r\n${para.repeat(20)}\r\n`;
        dt.items.add(new File([text], `書${String(i).padStart(3, '0')}.txt`, { type: 'text/plain' }));
      }
      await new Promise(ok => setTimeout(ok, 300));
      const t0 = performance.now();
      const tasks = [];
      const obs = new PerformanceObserver(list => {
        for (const e of list.getEntries()) if (e.startTime >= t0) tasks.push([e.duration, books.length]);
      });
      obs.observe({ type: 'longtask' });
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true }));
      while (books.length < n) await new Promise(ok => setTimeout(ok, 20));
      const elapsed = performance.now() - t0;
      await new Promise(ok => setTimeout(ok, 300));
      obs.disconnect();
      const pick = test => tasks.filter(([, count]) => test(count)).map(([d]) => d);
      return { elapsed, first: pick(c => c === 0), between: pick(c => c > 0 && c < n), last: pick(c => c >= n) };
    }, FILES));
    await page.close();
  }
  const between = longest(runs.flatMap(r => r.between));
  console.log(`import ${FILES} dropped files: longest task between files ${between.toFixed(0)} ms over ${RUNS} runs (target ≤ 100 ms); `
    + `median ${median(runs.map(r => r.elapsed / FILES)).toFixed(1)} ms per file; `
    + `longest task before the first file stored ${longest(runs.flatMap(r => r.first)).toFixed(0)} ms, `
    + `with the last file, summary and first drawing of the cards ${longest(runs.flatMap(r => r.last)).toFixed(0)} ms`);
} finally {
  await s.close();
}
