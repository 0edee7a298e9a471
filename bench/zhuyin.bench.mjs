// 注音 mode's cost where the reader pays it: a 6,000-character Traditional chapter laid out in
// vertical columns, from opening the section to its first page shown, spaced for readings and
// with the readings of the page and the paragraphs around it drawn beside their characters
// (target ≤ 300 ms in WebKitGTK), and without readings (for comparison); plus the
// first load of the readings' modules and tables, reported. Run in either engine
// (VELMORA_ENGINE=webkit for WebKitGTK, as bench/run.sh does).
import { startSession } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const RUNS = 7;
const CHARS = 6000;
const ms = x => x.toFixed(1);

const s = await startSession();
try {
  const page = await s.newPage('');
  const result = await page.evaluate(async ({ runs, chars }) => {
    await import('/engine/view.js');
    const { loadPinyin } = await import('/reading/zhuyin.js');
    const { annotateDoc, drawReadings, readingCSS } = await import('/reading/reading-aid.js');
    const l0 = performance.now();
    await loadPinyin();
    const load = performance.now() - l0;

    const sentence = '他長大以後到銀行去工作，重要的事情總是重複說了好幾遍，大家都覺得他說得很有道理。';
    const paras = [];
    for (let n = 0; n < chars; n += 160) paras.push(`<p>${sentence.repeat(4)}</p>`);
    const xhtml = `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-TW"><head><title>t</title></head><body>${paras.join('')}</body></html>`;
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:800px;z-index:2147483647;background:#fff';
    document.body.append(host);
    const book = () => {
      let url;
      return {
        dir: 'rtl',
        sections: [{ id: 0, size: xhtml.length, load: () => (url ??= URL.createObjectURL(new Blob([xhtml], { type: 'application/xhtml+xml' }))), unload: () => {}, createDocument: () => new DOMParser().parseFromString(xhtml, 'application/xhtml+xml') }],
        resolveHref: () => ({ index: 0 }),
      };
    };
    const css = `html { writing-mode: vertical-rl; font-size: 110%; line-height: 2; } ${readingCSS()}`;
    /** Opens the chapter and resolves with the time to its first page shown. */
    const once = async annotate => {
      const view = /** @type {any} */ (document.createElement('ink-view'));
      host.replaceChildren(view);
      let annotated = 0;
      let work = 0;
      view.addEventListener('load', e => { if (!annotate) return; const a0 = performance.now(); annotateDoc(e.detail.doc); work += performance.now() - a0; });
      view.addEventListener('relocate', e => {
        if (!annotate || !e.detail.range) return;
        const a0 = performance.now();
        annotated += drawReadings(e.detail.range.startContainer.ownerDocument, e.detail.range);
        work += performance.now() - a0;
      });
      await view.open(book());
      view.renderer.setAttribute('flow', 'paginated');
      view.renderer.setStyles?.(css);
      const t0 = performance.now();
      await view.init({ showTextStart: true });
      await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const time = performance.now() - t0;
      view.close();
      return { time, annotated, work };
    };
    const plain = [], zhuyin = [], work = [];
    let annotated = 0;
    for (let r = 0; r < runs; r++) {
      plain.push((await once(false)).time);
      const z = await once(true);
      zhuyin.push(z.time);
      work.push(z.work);
      annotated = z.annotated;
    }
    return { load, plain, zhuyin, annotated, work };
  }, { runs: RUNS, chars: CHARS });

  const engine = process.env.VELMORA_ENGINE || 'chromium';
  console.log(`${engine}: a ${CHARS}-character chapter, ${result.annotated} readings drawn (the page and the paragraphs around it)`);
  console.log(`first page shown with 注音: median ${ms(median(result.zhuyin))} ms (target ≤ 300 ms in WebKitGTK), fastest ${ms(Math.min(...result.zhuyin))} ms`);
  console.log(`of which reading the text and drawing the readings: median ${ms(median(result.work))} ms`);
  console.log(`first page shown without: median ${ms(median(result.plain))} ms, fastest ${ms(Math.min(...result.plain))} ms`);
  console.log(`readings' modules and tables, first load: ${ms(result.load)} ms (reported)`);
} finally {
  await s.close();
}
