// The paginator with real layout in headless Chromium (or WebKitGTK with VELMORA_ENGINE=webkit),
// on a book of 100 Chinese chapters shown at the reader's size and attributes (1200 × 760, two
// columns):
//  - the work of one page turn (turns without animation): the time from the call to the turn's
//    relocation report, measured in the page; that is the script and the style and layout it
//    forces, without the 100 ms pause after a turn. A turn into the next chapter is counted up
//    to its report of the trailing blank page; the loading of the next chapter (the browser
//    parsing the document and laying out its columns) is shown on its own line, and so is
//    Chromium's own account (ScriptDuration + RecalcStyleDuration + LayoutDuration per turn);
//  - memory after 500 page turns across the 100 chapters against memory before them: JS heap,
//    DOM nodes, documents, frames and event listeners after a forced garbage collection, and the
//    sections still holding an object URL. The start is taken after 100 warm-up turns, once the
//    engine's code is compiled; what the heap still gains afterwards is the browser's own bounded
//    diagnostic records (a console warning for every frame sandboxed with scripts and same-origin
//    access, DevTools network records of each document load, long-task timings), which stop
//    growing at their caps and do not exist in the desktop host.
// In WebKitGTK the turn and the chapter loading are measured the same way; Chromium's own
// account and the memory figures need Chromium's DevTools protocol and are left out.
import { startSession, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const TURN_TARGET_MS = 16;
const MEMORY_TARGET = 0.10;
const TURNS = 500;

const s = await startSession();
try {
  const page = await s.newPage('index.html');
  const chromium = ENGINE === 'chromium';
  const engine = chromium ? 'Chromium' : 'WebKitGTK';
  const cdp = chromium ? await page.context().newCDPSession(page) : null;
  await cdp?.send('Performance.enable');
  const metrics = async () => cdp ? Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(m => [m.name, m.value])) : null;
  const work = m => (m.ScriptDuration + m.RecalcStyleDuration + m.LayoutDuration) * 1000;

  await page.evaluate(async () => {
    await import('/engine/paginator.js');
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:760px;z-index:2147483647;background:#fff';
    document.body.append(host);
    const XHTML = 'application/xhtml+xml';
    const line = '天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰致雨露結為霜金生麗水玉出崑岡';
    // About five pages per chapter.
    const chapter = c => `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-Hant"><head><title>${c}</title>`
      + '<style>p{margin:0;text-indent:2em;line-height:1.8}</style></head><body>'
      + `<h2>第${c}章</h2>` + Array.from({ length: 48 }, (_, i) => `<p>${i}${line}${line}</p>`).join('') + '</body></html>';
    const live = new Set();
    const sections = Array.from({ length: 100 }, (_, i) => {
      let url = null;
      return {
        id: i, size: 10000,
        load: () => { if (!url) { url = URL.createObjectURL(new Blob([chapter(i + 1)], { type: XHTML })); live.add(i); } return url; },
        unload: () => { if (url) { URL.revokeObjectURL(url); url = null; live.delete(i); } },
      };
    });
    const el = document.createElement('ink-paginator');
    for (const [k, v] of Object.entries({ flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' }))
      el.setAttribute(k, v);
    el.open({ sections, dir: 'ltr', resolveHref: h => ({ index: Number(h) }) });
    host.append(el);
    window.bench = { el, live };
  });

  // One turn; at the end of the book, back to the first chapter. Gives the section shown and
  // the time from the call to the relocation report (the synchronous part of the turn).
  const turn = () => page.evaluate(async () => {
    const { el } = window.bench;
    if (el.atEnd) await el.firstSection();
    const reports = [];
    const onRelocate = e => reports.push([e.detail.reason, performance.now()]);
    el.addEventListener('relocate', onRelocate);
    const t0 = performance.now();
    await el.next();
    el.removeEventListener('relocate', onRelocate);
    const navigation = reports.find(([reason]) => reason === 'navigation');
    return { index: el.getContents()[0]?.index, sync: reports[0][1] - t0, load: navigation ? navigation[1] - reports[0][1] : null };
  });
  await page.evaluate(() => window.bench.el.next());
  for (let i = 0; i < 100; i++) await turn();
  await page.waitForTimeout(300);
  await cdp?.send('HeapProfiler.collectGarbage');
  const before = await metrics();

  const turnWork = [];
  const syncTimes = [];
  const loadTimes = [];
  const sectionsSeen = new Set();
  for (let i = 0; i < TURNS; i++) {
    const m0 = await metrics();
    const { index, sync, load } = await turn();
    const m1 = await metrics();
    if (cdp) turnWork.push(work(m1) - work(m0));
    syncTimes.push(sync);
    if (load != null) loadTimes.push(load);
    sectionsSeen.add(index);
  }
  console.log(`paginator page turn in ${engine}, call to relocation report: median ${median(syncTimes).toFixed(1)} ms (target ≤ ${TURN_TARGET_MS} ms)`);
  console.log(`  slowest turn ${Math.max(...syncTimes).toFixed(1)} ms` + (cdp ? `; Chromium's script + style + layout time per turn: median ${median(turnWork).toFixed(1)} ms` : ''));
  console.log(`  loading the next chapter after the blank page (${loadTimes.length} times): median ${median(loadTimes).toFixed(1)} ms`);
  if (cdp) {
    await page.waitForTimeout(500);
    await cdp.send('HeapProfiler.collectGarbage');
    await page.waitForTimeout(200);
    await cdp.send('HeapProfiler.collectGarbage');
    const afterM = await metrics();
    const live = await page.evaluate(() => [...window.bench.live]);
    const growth = afterM.JSHeapUsedSize / before.JSHeapUsedSize - 1;
    console.log(`paginator memory after ${TURNS} turns across ${sectionsSeen.size} sections: heap ${(before.JSHeapUsedSize / 1e6).toFixed(2)} → ${(afterM.JSHeapUsedSize / 1e6).toFixed(2)} MB (${(growth * 100).toFixed(1)} %, target ≤ ${MEMORY_TARGET * 100} %)`);
    for (const k of ['Nodes', 'Documents', 'Frames', 'JSEventListeners'])
      console.log(`  ${k}: ${before[k]} → ${afterM[k]}`);
    console.log(`  sections holding an object URL: ${live.join(', ') || 'none'}`);
  }
} finally {
  await s.close();
}
