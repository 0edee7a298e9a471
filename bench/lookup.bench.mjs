// The look-up card's dictionary in headless Chromium (or WebKitGTK with VELMORA_ENGINE=webkit):
//   - the first look-up in a fresh page, which loads the dictionary's index and the parts for
//     the characters around the one asked about and the reading library, parses them and reads
//     the context (target ≤ 500 ms), with the longest gap between animation frames and the
//     longest task meanwhile (target: no task over 50 ms);
//   - later look-ups in the same page, every character of a paragraph in turn (the parts of
//     characters not met before load then), each timed (target ≤ 16 ms, the median; the slowest
//     is printed too).
import { startSession, ENGINE } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';

const PAGES = 5;
const TARGET_FIRST_MS = 500;
const TARGET_LATER_MS = 16;
const PARAGRAPH = '他早上到銀行去存錢，路上遇見一位多年不見的老朋友，兩人在茶館裡坐了一個下午，說起當年在山裡讀書的日子，都覺得時間過得太快了。';
const engine = ENGINE === 'webkit' ? 'WebKitGTK' : 'Chromium';

const session = await startSession();
try {
  const first = [], gaps = [], tasks = [], later = [];
  for (let run = 0; run < PAGES; run++) {
    const page = await session.newPage('');
    await page.waitForFunction(() => window.__velmora);
    // let start-up work finish before timing
    await page.waitForTimeout(1500);
    const r = await page.evaluate(async paragraph => {
      let gap = 0, last = 0, on = true;
      const frame = now => { if (last) gap = Math.max(gap, now - last); last = now; if (on) requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      // the longest task: the longest wait between turns of a zero-delay timer
      let task = 0, turn = performance.now();
      const tick = () => { const now = performance.now(); task = Math.max(task, now - turn); turn = now; if (on) setTimeout(tick, 0); };
      setTimeout(tick, 0);
      const { lookUp } = await import('/reading/dictionary.js');
      const t0 = performance.now();
      const found = await lookUp(paragraph, paragraph.indexOf('銀'));
      const firstMs = performance.now() - t0;
      await new Promise(r => setTimeout(r, 50));
      on = false;
      const times = [];
      for (let i = 0; i < paragraph.length; i++) {
        const t = performance.now();
        await lookUp(paragraph, i);
        times.push(performance.now() - t);
      }
      return { firstMs, word: found?.word, gap, task, times };
    }, PARAGRAPH);
    if (r.word !== '銀行') throw new Error(`the look-up found ${r.word}`);
    first.push(r.firstMs);
    gaps.push(r.gap);
    tasks.push(r.task);
    later.push(...r.times);
  }
  const ms = x => x.toFixed(1);
  console.log(`${engine}: first look-up (dictionary parts and readings loaded): median ${ms(median(first))} ms (target ≤ ${TARGET_FIRST_MS} ms), fastest ${ms(Math.min(...first))} ms, longest frame gap meanwhile ${ms(median(gaps))} ms, longest task ${ms(median(tasks))} ms (median of the runs; at most ${ms(Math.max(...tasks))} ms; target ≤ 50 ms)`);
  console.log(`${engine}: later look-ups, each character of a ${PARAGRAPH.length}-character paragraph: median ${ms(median(later))} ms (target ≤ ${TARGET_LATER_MS} ms), slowest ${ms(Math.max(...later))} ms`);
} finally {
  await session.close();
}
