// Quick-find palette speed with a large library (5,000 records) in headless Chromium:
//  - one keystroke in the palette's query: from the key event to the painted frame of the
//    redrawn list;
//  - Ctrl+K on the shelf: from the key event to the painted frame that shows the palette.
import { startSession } from '../tests/browser/harness.mjs';
import { median } from './median.mjs';
import { seed } from './seed.mjs';

const RECORDS = 5000;
const KEYSTROKES = 40;
const OPENINGS = 20;

// Runs in the page: for each keydown on `target` (and in capture, so before the page's own
// listeners), the time from the event to the end of the next painted frame is pushed into
// window.__times. A message posted from a frame callback is handled after that frame's paint.
function timeKeys(selector) {
  window.__times = [];
  const target = selector ? document.querySelector(selector) : document;
  target.addEventListener('keydown', e => {
    const start = e.timeStamp;
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__times.push(performance.now() - start);
      ch.port2.postMessage(0);
    });
  }, true);
}

async function timed(page, key) {
  const before = await page.evaluate(() => window.__times.length);
  await page.keyboard.press(key);
  await page.waitForFunction(n => window.__times.length > n, before);
}

const session = await startSession();
try {
  const page = await session.newPage('index.html');
  await seed(page, RECORDS);
  await page.reload();
  await page.waitForFunction(() => performance.getEntriesByName('velmora:shelf-drawn').length > 0);

  // Ctrl+K, then Escape (not timed) to close again.
  await page.evaluate(timeKeys, null);
  const opens = [];
  for (let i = 0; i < OPENINGS; i++) {
    await page.evaluate(() => { window.__times = []; });
    await timed(page, 'Control+K');
    opens.push(await page.evaluate(() => window.__times[0]));
    if (!(await page.evaluate(() => document.querySelector('#palette').open))) throw new Error('the palette did not open');
    const rows = await page.evaluate(() => document.querySelectorAll('#palList .pal-item').length);
    if (rows !== 8) throw new Error(`expected 8 rows, found ${rows}`);
    await page.keyboard.press('Escape');
  }

  // Keystrokes: a digit (titles end in their index, so it ranks every one of the 5,000
  // records and matches many) and its deletion (back to the recency list), alternately.
  await page.keyboard.press('Control+K');
  await page.evaluate(timeKeys, '#palQ');
  const chars = '7314';
  for (let i = 0; i < KEYSTROKES; i++) await timed(page, i % 2 ? 'Backspace' : chars[(i / 2) % chars.length]);
  const keys = await page.evaluate(() => window.__times);

  console.log(`palette opening, Ctrl+K (${RECORDS} books): median ${median(opens).toFixed(1)} ms (target ≤ 50 ms)`);
  console.log(`palette keystroke (${RECORDS} books): median ${median(keys).toFixed(1)} ms (target ≤ 50 ms)`);
} finally {
  await session.close();
}
