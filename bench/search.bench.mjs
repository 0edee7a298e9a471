// Whole-book search in a 10 MB Simplified-Chinese novel (generated here, about 3.4 million
// characters in 6000-character chapters), in headless Chromium (or WebKitGTK with
// VELMORA_ENGINE=webkit). Three measurements:
//   - the view: a Traditional query through a fresh view, from `search` to its first results and
//     to its end, and the longest task meanwhile; then the same query again on the same view
//     (the folded texts are kept);
//   - the first loading of the folding tables (the converter's modules and the tries built from
//     them), each time in a new page;
//   - the reader's search panel, each time in a new page: the novel imported and opened, the
//     query typed, until the panel shows every hit; this includes the tables' first loading, the
//     pause after typing and the drawing of the rows.
// The longest task is measured by the largest gap between animation frames (a frame is about
// 17 ms, so a 50 ms task shows as a gap of up to 67 ms), and in Chromium also by the long-task
// timing entries (every task over 50 ms, as the engine times it). Both count whatever holds the
// page's thread: the page's own work, its garbage collection, and on a busy machine the time the
// system gives to other processes; the reader page left alone for as long as a search takes
// shows that last share.
import { startSession, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 5;
const PAGE_RUNS = 3;
const TARGET_FIRST_MS = 300;
const TARGET_TOTAL_MS = 3000;
const TARGET_TASK_MS = 50;
const TARGET_FRAME_GAP_MS = 67; // a frame plus one 50 ms task
const QUERY = '軟體';
const engine = ENGINE === 'webkit' ? 'WebKitGTK' : 'Chromium';

/**
 * Page side: the novel's text as `window.novel` ({ text, hits }), and `window.beat`, which
 * records the largest gap between animation frames and the long tasks while it runs.
 */
function install() {
  const lines = ['一千万字节的小说', ''];
  let bytes = 0;
  let hits = 0;
  for (let p = 0; bytes < 10 * 1024 * 1024; p++) {
    if (p % 40 === 0) lines.push(`第${p / 40 + 1}章　山水之间`);
    const word = p % 97 === 0 ? '他们说这个软件很好用，' : '';
    if (word) hits++;
    const line = `　　这是一个关于山水的故事，他们说后来的日子会更好。${word}里面的头发乾净，台湾的风很大。（${p}）`;
    lines.push(line);
    bytes += line.length * 3;
  }
  window.novel = { text: lines.join('\n'), hits };
  const beat = { on: false, max: 0, last: 0, tasks: [] };
  const frame = now => {
    if (beat.last) beat.max = Math.max(beat.max, now - beat.last);
    beat.last = now;
    if (beat.on) requestAnimationFrame(frame);
    else beat.last = 0;
  };
  beat.start = () => { beat.on = true; beat.max = 0; beat.last = 0; beat.tasks = []; requestAnimationFrame(frame); };
  beat.stop = () => { beat.on = false; return { frameGap: beat.max, longTask: Math.max(0, ...beat.tasks) }; };
  try {
    new PerformanceObserver(list => {
      if (beat.on) beat.tasks.push(...list.getEntries().map(e => e.duration));
    }).observe({ type: 'longtask', buffered: false });
  } catch { /* no long-task timing in this engine */ }
  window.beat = beat;
}

/** Page side: waits until nothing has held the page for a while (start-up work is over). */
async function settle() {
  for (let i = 0; i < 40; i++) {
    const t = performance.now();
    await new Promise(r => setTimeout(r, 100));
    if (performance.now() - t < 115) return;
  }
}

/**
 * Chromium only: runs `fn` while the browser traces, and gives its result with the main-thread
 * CPU time of the page's longest task (by CPU time, from the trace), which other processes on a
 * busy machine do not lengthen. The page is the renderer whose main thread worked longest.
 * @template T @param {any} page @param {() => Promise<T>} fn
 * @returns {Promise<{ result: T, cpu: number }>}
 */
async function traced(page, fn) {
  if (ENGINE === 'webkit') return { result: await fn(), cpu: NaN };
  await s.browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline'] });
  const result = await fn();
  const { traceEvents } = JSON.parse((await s.browser.stopTracing()).toString());
  const mains = new Set(traceEvents.filter(e => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map(e => `${e.pid}:${e.tid}`));
  /** @type {Map<string, number[]>} */
  const byThread = new Map();
  for (const e of traceEvents) {
    const key = `${e.pid}:${e.tid}`;
    if ((e.name !== 'RunTask' && e.name !== 'ThreadControllerImpl::RunTask') || e.ph !== 'X' || !mains.has(key) || !(e.tdur >= 0)) continue;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e.tdur / 1000);
  }
  const sum = xs => xs.reduce((a, b) => a + b, 0);
  const busiest = [...byThread.values()].sort((a, b) => sum(b) - sum(a))[0] ?? [];
  return { result, cpu: Math.max(0, ...busiest) };
}

/** @param {number[]} xs */
const stats = xs => `median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms`;

const s = await startSession();
try {
  // --- the first loading of the folding tables, in new pages
  const loads = [];
  for (let i = 0; i < PAGE_RUNS; i++) {
    const page = await s.newPage('index.html');
    await page.evaluate(install);
    await page.evaluate(settle);
    const { result, cpu } = await traced(page, () => page.evaluate(async () => {
      window.beat.start();
      const t0 = performance.now();
      const { loadFoldTables } = await import('/reading/fold.js');
      await loadFoldTables();
      const load = performance.now() - t0;
      await new Promise(r => setTimeout(r, 50)); // a task that ran last is reported after it
      return { load, ...window.beat.stop() };
    }));
    loads.push({ ...result, cpu });
  }
  console.log(`search folding tables, first load in ${engine}: ${stats(loads.map(l => l.load))}`);
  console.log(`search folding tables, first load in ${engine}, longest frame gap: ${stats(loads.map(l => l.frameGap))} (target ≤ ${TARGET_FRAME_GAP_MS} ms)`);
  if (ENGINE !== 'webkit') {
    console.log(`search folding tables, first load in ${engine}, longest task (long-task timing): ${stats(loads.map(l => l.longTask))} (target ≤ ${TARGET_TASK_MS} ms)`);
    console.log(`search folding tables, first load in ${engine}, longest task's main-thread CPU time (trace): ${stats(loads.map(l => l.cpu))} (target ≤ ${TARGET_TASK_MS} ms)`);
  }

  // --- the view
  const page = await s.newPage('index.html');
  await page.evaluate(install);
  const setup = await page.evaluate(async () => {
    await import('/engine/view.js');
    const { makeTxtBookFromText } = await import('/formats/txt.js');
    const { loadFoldTables } = await import('/reading/fold.js');
    const book = await makeTxtBookFromText(window.novel.text, '十兆小说');
    window.benchBook = book;
    window.tables = await loadFoldTables();
    return { sections: book.sections.length };
  });
  // The page's main-thread CPU time of the first query is reported beside the wall time (Chromium
  // only): on a shared, busy machine it shows what the work itself costs.
  const cdp = ENGINE === 'webkit' ? null : await page.context().newCDPSession(page);
  await cdp?.send('Performance.enable');
  const threadTime = async () => (await cdp?.send('Performance.getMetrics'))?.metrics.find(m => m.name === 'ThreadTime')?.value ?? NaN;
  await page.evaluate(async query => {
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
      window.beat.start();
      const t0 = performance.now();
      let first = null;
      let count = 0;
      for await (const step of view.search({ query, tables: window.tables })) {
        if ('results' in step) {
          first ??= performance.now() - t0;
          count += step.results.length;
        }
      }
      const total = performance.now() - t0;
      await new Promise(r => setTimeout(r, 50));
      const { frameGap, longTask } = window.beat.stop();
      return { first, total, task: frameGap, longTask, count };
    };
  }, QUERY);
  const runs = [];
  const cpu = [];
  for (let i = 0; i < RUNS; i++) {
    await page.evaluate(() => window.benchMount());
    const before = await threadTime();
    const { result: cold, cpu: taskCpu } = await traced(page, () => page.evaluate(() => window.benchSearch()));
    cold.taskCpu = taskCpu;
    cpu.push((await threadTime() - before) * 1000);
    const warm = await page.evaluate(() => window.benchSearch());
    runs.push({ cold, warm });
  }
  if (cdp) console.log(`search 10 MB novel in ${engine}, first query, whole book, main-thread CPU: median ${median(cpu).toFixed(1)} ms (target ≤ ${TARGET_TOTAL_MS} ms)`);
  const line = (label, key, target) => {
    const xs = runs.map(r => r[label][key]);
    console.log(`search 10 MB novel in ${engine}, ${label === 'cold' ? 'first query' : 'again (kept texts)'}, ${key === 'first' ? 'first results' : key === 'total' ? 'whole book' : key === 'task' ? 'longest frame gap' : key === 'taskCpu' ? 'longest task\'s main-thread CPU time (trace)' : 'longest task (long-task timing)'}: ${stats(xs)} (target ≤ ${target} ms)`);
  };
  for (const label of ['cold', 'warm']) {
    line(label, 'first', TARGET_FIRST_MS);
    line(label, 'total', TARGET_TOTAL_MS);
    line(label, 'task', TARGET_FRAME_GAP_MS);
    if (ENGINE !== 'webkit') line(label, 'longTask', TARGET_TASK_MS);
    if (ENGINE !== 'webkit' && label === 'cold') line(label, 'taskCpu', TARGET_TASK_MS);
  }
  console.log(`hits: ${runs[0].cold.count} (${setup.sections} sections)`);

  // --- the reader's search panel, in new pages, the tables loaded by the panel itself
  const panels = [];
  const idles = [];
  for (let i = 0; i < PAGE_RUNS; i++) {
    const p = await s.newPage('');
    await p.waitForFunction(() => window.__velmora);
    await p.evaluate(install);
    await p.evaluate(async () => {
      const app = window.__velmora;
      await app.importFiles([new File([window.novel.text], '十兆小说.txt', { type: 'text/plain' })]);
      await app.openReader(document.querySelector('#grid [data-open]').getAttribute('data-open'));
      for (let i = 0; i < 600 && !(app.current?.rec.lastReadAt > 0); i++) await new Promise(r => setTimeout(r, 50));
    });
    await p.evaluate(settle);
    // the same page left alone as long as a search takes: what the machine gives without any
    idles.push(await p.evaluate(async () => {
      window.beat.start();
      await new Promise(r => setTimeout(r, 3000));
      return window.beat.stop();
    }));
    const { result: panel, cpu: panelCpu } = await traced(p, () => p.evaluate(async query => {
      const want = `共 ${window.novel.hits} 筆`;
      const count = document.querySelector('#searchCount');
      const status = document.querySelector('#searchStatus');
      document.querySelector('#searchBtn').click();
      await new Promise(r => setTimeout(r, 100)); // the panel is open before the query is typed
      const q = /** @type {HTMLInputElement} */ (document.querySelector('#searchQ'));
      window.beat.start();
      const t0 = performance.now();
      q.value = query;
      q.dispatchEvent(new InputEvent('input', { bubbles: true }));
      let first = null;
      const done = await new Promise(resolve => {
        const check = () => {
          if (first == null && document.querySelector('#searchResults .search-hit')) first = performance.now() - t0;
          if (count.textContent === want && status.hidden) { observer.disconnect(); resolve(performance.now() - t0); }
        };
        const observer = new MutationObserver(check);
        observer.observe(document.querySelector('#searchPanel'), { subtree: true, childList: true, characterData: true, attributes: true });
        setTimeout(() => { observer.disconnect(); resolve(NaN); }, 60000);
      });
      await new Promise(r => setTimeout(r, 50));
      return { first, done, rows: document.querySelectorAll('#searchResults .search-hit').length, ...window.beat.stop() };
    }, QUERY));
    panels.push({ ...panel, cpu: panelCpu });
  }
  const label = `search 10 MB novel in ${engine}, reader's panel, typed query to every hit shown (incl. the tables' first load and the 220 ms pause after typing)`;
  console.log(`${label}, first rows: ${stats(panels.map(r => r.first))}`);
  console.log(`${label}, every hit: ${stats(panels.map(r => r.done))} (${panels[0].rows} rows)`);
  console.log(`${label}, longest frame gap: ${stats(panels.map(r => r.frameGap))} (target ≤ ${TARGET_FRAME_GAP_MS} ms)`);
  if (ENGINE !== 'webkit') {
    console.log(`${label}, longest task (long-task timing): ${stats(panels.map(r => r.longTask))} (target ≤ ${TARGET_TASK_MS} ms)`);
    console.log(`${label}, longest task's main-thread CPU time (trace): ${stats(panels.map(r => r.cpu))} (target ≤ ${TARGET_TASK_MS} ms)`);
  }
  console.log(`the same reader page in ${engine} left alone for 3 s (the machine's share), longest frame gap: ${stats(idles.map(r => r.frameGap))}${ENGINE !== 'webkit' ? `, longest task: ${stats(idles.map(r => r.longTask))}` : ''}`);
} finally {
  await s.close();
}
