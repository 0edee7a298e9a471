// Shelf speed with a large library (5,000 records), in headless Chromium or (VELMORA_ENGINE=webkit)
// WebKitGTK:
//  - first render at start: from the records being read to the first painted frame of the shelf
//    (Chromium only: it needs a script run before the page's own);
//  - one keystroke in the search box: from the key event to the painted frame of the redrawn shelf,
//    beside the floor of the same run: the same keystrokes with the shelf not told of them (only
//    the search box changes), which is what the engine and the input path take by themselves.
import { startSession } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';
import { seed } from './seed.mjs';

const RECORDS = 5000;
const KEYSTROKES = 40;
const STARTS = 5;

// Runs in the page before its modules: notes the end of the first painted frame that shows the
// drawn shelf. Frame callbacks run at the start of a frame; a message posted from one is handled
// after that frame has been painted.
function watchFirstFrame() {
  const poll = () => {
    if (!performance.getEntriesByName('velmora:shelf-drawn').length) {
      requestAnimationFrame(poll);
      return;
    }
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { window.__firstFrame = performance.now(); };
    ch.port2.postMessage(0);
  };
  requestAnimationFrame(poll);
}

const session = await startSession();
try {
  const page = await session.newPage(null);
  const startsWatched = typeof page.addInitScript === 'function';
  if (startsWatched) await page.addInitScript(watchFirstFrame);
  await page.goto(session.url + 'index.html');
  await seed(page, RECORDS);

  const firsts = [];
  for (let i = 0; startsWatched && i < STARTS; i++) {
    await page.reload();
    await page.waitForFunction(() => window.__firstFrame !== undefined, null, { timeout: 30000 });
    firsts.push(await page.evaluate(() =>
      window.__firstFrame - performance.getEntriesByName('velmora:books-loaded')[0].startTime));
  }
  if (!startsWatched) {
    await page.reload();
    await page.waitForFunction(() => performance.getEntriesByName('velmora:shelf-drawn').length, null, { timeout: 60000 });
  }
  const shown = await page.evaluate(async () => (await import('/screens/shelf/shelf.js')).shownBooks().length);
  if (shown !== RECORDS) throw new Error(`expected ${RECORDS} books on the shelf, found ${shown}`);

  // Keystrokes: alternately type a character that narrows the shelf and delete it again, so
  // half the redraws bring back all 5,000 cards.
  await page.evaluate(() => {
    const search = document.querySelector('#search');
    window.__keyTimes = [];
    search.addEventListener('keydown', e => {
      const start = e.timeStamp;
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => window.__keyTimes.push(performance.now() - start);
        ch.port2.postMessage(0);
      });
    });
  });
  await page.focus('#search');
  const type = async () => {
    for (let i = 0; i < KEYSTROKES; i++) {
      const before = await page.evaluate(() => window.__keyTimes.length);
      await page.keyboard.press(i % 2 ? 'Backspace' : '7');
      await page.waitForFunction(n => window.__keyTimes.length > n, before);
    }
    return page.evaluate(() => window.__keyTimes.splice(0));
  };
  const keys = await type();
  // the floor: the input event stopped before it reaches the shelf
  await page.evaluate(() => document.addEventListener('input', e => e.stopImmediatePropagation(), true));
  const floor = await type();

  const engine = process.env.VELMORA_ENGINE === 'webkit' ? 'WebKitGTK' : 'Chromium';
  if (firsts.length) console.log(`shelf first render (${RECORDS} books): median ${median(firsts).toFixed(1)} ms (target ≤ 150 ms)`);
  console.log(`shelf search keystroke (${RECORDS} books, ${engine}): median ${median(keys).toFixed(1)} ms (target ≤ 16 ms); ` +
    `floor, the same keystroke with the shelf left alone: median ${median(floor).toFixed(1)} ms`);
} finally {
  await session.close();
}
