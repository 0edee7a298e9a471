// Whole-book search in a 10 MB Simplified-Chinese novel (generated here, about 3.4 million
// characters in 6000-character chapters), in headless Chromium (or WebKitGTK with
// VELMORA_ENGINE=webkit): a Traditional query through a fresh view, from `search` to its first
// results and to its end, and the longest task meanwhile; then the same query again on the same
// view (the folded texts are kept); and once, the first loading of the folding tables.
// The longest task is measured by the largest gap between animation frames (a frame is about
// 17 ms), and in Chromium also by the long-task timing entries.
import { startSession, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 5;
const TARGET_FIRST_MS = 300;
const TARGET_TOTAL_MS = 3000;
const TARGET_TASK_MS = 50;
const TARGET_FRAME_GAP_MS = 67; // a frame plus one 50 ms task
const engine = ENGINE === 'webkit' ? 'WebKitGTK' : 'Chromium';

const s = await startSession();
try {
  const page = await s.newPage('index.html');
  const setup = await page.evaluate(async () => {
    await import('/engine/view.js');
    const { makeTxtBookFromText } = await import('/txt.js');
    const { loadFoldTables } = await import('/fold.js');
    const lines = ['一千万字节的小说', ''];
    let bytes = 0;
    for (let p = 0; bytes < 10 * 1024 * 1024; p++) {
      if (p % 40 === 0) lines.push(`第${p / 40 + 1}章　山水之间`);
      const word = p % 97 === 0 ? '他们说这个软件很好用，' : '';
      const line = `　　这是一个关于山水的故事，他们说后来的日子会更好。${word}里面的头发乾净，台湾的风很大。（${p}）`;
      lines.push(line);
      bytes += line.length * 3;
    }
    const book = await makeTxtBookFromText(lines.join('\n'), '十兆小说');
    window.benchBook = book;
    // heartbeat: the largest gap between animation frames while `on`
    window.beat = { on: false, max: 0 };
    let last = 0;
    const frame = now => {
      if (last) window.beat.max = Math.max(window.beat.max, now - last);
      last = now;
      if (window.beat.on) requestAnimationFrame(frame);
      else last = 0;
    };
    window.beat.start = () => { window.beat.on = true; window.beat.max = 0; last = 0; requestAnimationFrame(frame); };
    window.beat.stop = () => { window.beat.on = false; return window.beat.max; };
    window.longTasks = [];
    try {
      new PerformanceObserver(list => window.longTasks.push(...list.getEntries().map(e => e.duration))).observe({ type: 'longtask', buffered: false });
    } catch { /* no long-task timing in this engine */ }
    window.beat.start();
    const t0 = performance.now();
    window.tables = await loadFoldTables();
    const load = performance.now() - t0;
    const loadTask = window.beat.stop();
    return { sections: book.sections.length, load, loadTask };
  });
  console.log(`search folding tables, first load in ${engine}: ${setup.load.toFixed(1)} ms, longest frame gap ${setup.loadTask.toFixed(1)} ms (${setup.sections} sections)`);

  // The page's main-thread CPU time of the first query is reported beside the wall time (Chromium
  // only): on a shared, busy machine it shows what the work itself costs.
  const cdp = ENGINE === 'webkit' ? null : await page.context().newCDPSession(page);
  await cdp?.send('Performance.enable');
  const threadTime = async () => (await cdp?.send('Performance.getMetrics'))?.metrics.find(m => m.name === 'ThreadTime')?.value ?? NaN;
  await page.evaluate(async () => {
    window.benchMount = async () => {
      document.querySelector('ink-view')?.remove();
      const view = document.createElement('ink-view');
      view.style.cssText = 'position:fixed;inset:0;width:1000px;height:700px';
      document.body.append(view);
      await view.open(window.benchBook);
      view.renderer.setAttribute('flow', 'paginated');
      await view.init({});
      window.benchView = view;
      await new Promise(r => setTimeout(r, 300));
    };
    window.benchSearch = async () => {
      const view = window.benchView;
      window.longTasks.length = 0;
      window.beat.start();
      const t0 = performance.now();
      let first = null;
      let count = 0;
      for await (const step of view.search({ query: '軟體', tables: window.tables })) {
        if ('results' in step) {
          first ??= performance.now() - t0;
          count += step.results.length;
        }
      }
      const total = performance.now() - t0;
      const task = window.beat.stop();
      await new Promise(r => setTimeout(r, 50));
      return { first, total, task, longTask: Math.max(0, ...window.longTasks), count };
    };
  });
  const runs = [];
  const cpu = [];
  for (let i = 0; i < RUNS; i++) {
    await page.evaluate(() => window.benchMount());
    const before = await threadTime();
    const cold = await page.evaluate(() => window.benchSearch());
    cpu.push((await threadTime() - before) * 1000);
    const warm = await page.evaluate(() => window.benchSearch());
    runs.push({ cold, warm });
  }
  if (cdp) console.log(`search 10 MB novel in ${engine}, first query, whole book, main-thread CPU: median ${median(cpu).toFixed(1)} ms (target ≤ ${TARGET_TOTAL_MS} ms)`);
  const line = (label, key, target) => {
    const xs = runs.map(r => r[label][key]);
    console.log(`search 10 MB novel in ${engine}, ${label === 'cold' ? 'first query' : 'again (kept texts)'}, ${key === 'first' ? 'first results' : key === 'total' ? 'whole book' : key === 'task' ? 'longest frame gap' : 'longest task (long-task timing)'}: median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms (target ≤ ${target} ms)`);
  };
  for (const label of ['cold', 'warm']) {
    line(label, 'first', TARGET_FIRST_MS);
    line(label, 'total', TARGET_TOTAL_MS);
    line(label, 'task', TARGET_FRAME_GAP_MS);
    if (ENGINE !== 'webkit') line(label, 'longTask', TARGET_TASK_MS);
  }
  console.log(`hits: ${runs[0].cold.count}`);
} finally {
  await s.close();
}
