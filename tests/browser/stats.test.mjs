// The reading-time log and the sidebar statistics: rounding of today's minutes, the streak of
// reading days, pruning of old days at the next addition, unreadable logs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s;
before(async () => { s = await startSession(); });
after(async () => { await s?.close(); });

/** The start page at a fixed local time in Taipei, with this reading log stored. */
async function pageAt(localTime, log) {
  const page = await s.newPage(null, { timezoneId: 'Asia/Taipei' });
  await page.clock.setFixedTime(new Date(`${localTime}+08:00`));
  await page.goto(s.url + 'index.html');
  if (log !== undefined) {
    await page.evaluate(log => localStorage.setItem('readLog', typeof log === 'string' ? log : JSON.stringify(log)), log);
    await page.reload();
  }
  // (the fake clock also replaces the performance marks, so wait for the statistics themselves)
  await page.waitForFunction(() => document.querySelector('#stats').textContent !== '', null, { polling: 50 });
  return page;
}

const statsLines = page => page.$eval('#stats', el => el.innerText.split('\n'));
const storedLog = page => page.evaluate(() => JSON.parse(localStorage.getItem('readLog')));

test('today\'s minutes round to the nearest minute, halves upward', async () => {
  const page = await pageAt('2026-03-10T12:00:00');
  for (const [seconds, minutes] of [[0, 0], [29, 0], [30, 1], [89, 1], [90, 2], [3599, 60]]) {
    const lines = await page.evaluate(async seconds => {
      localStorage.setItem('readLog', JSON.stringify({ '2026-03-10': seconds }));
      (await import('/screens/shelf/stats.js')).renderStats();
      return document.querySelector('#stats').innerText.split('\n')[0];
    }, seconds);
    assert.equal(lines, `今天讀了 ${minutes} 分鐘`, `${seconds} s`);
  }
});

test('the streak counts back from today, or from yesterday while today is under a minute', async () => {
  const cases = [
    ['2026-03-10T12:00:00', { '2026-03-10': 45, '2026-03-09': 60, '2026-03-08': 300, '2026-03-06': 999 }, '連續閱讀第 2 天'],
    ['2026-03-10T12:00:00', { '2026-03-10': 60 }, '連續閱讀第 1 天'],
    ['2026-03-10T12:00:00', { '2026-03-10': 120, '2026-03-09': 60, '2026-03-08': 59 }, '連續閱讀第 2 天'],
    ['2026-03-10T12:00:00', { '2026-03-08': 300, '2026-03-07': 300 }, '今天讀滿一分鐘，開始連續紀錄'],
    ['2026-03-10T12:00:00', { '2026-03-10': 59, '2026-03-09': 59 }, '今天讀滿一分鐘，開始連續紀錄'],
    ['2026-01-01T00:30:00', { '2026-01-01': 60, '2025-12-31': 60, '2025-12-30': 60 }, '連續閱讀第 3 天'],
    ['2026-03-01T23:59:00', { '2026-02-28': 61, '2026-02-27': 61 }, '連續閱讀第 2 天'],
  ];
  for (const [time, log, line] of cases) {
    const page = await pageAt(time, log);
    const lines = await statsLines(page);
    assert.equal(lines[1], line, `${time} ${JSON.stringify(log)}`);
    const bold = await page.$$eval('#stats b', els => els.map(b => [b.textContent, getComputedStyle(b).fontWeight]));
    assert.equal(bold.length, line.startsWith('連續') ? 2 : 1);
    assert.ok(bold.every(([, w]) => Number(w) >= 700));
    await page.close();
  }
});

test('seconds add up per day; old days are pruned at the next addition, not at start', async () => {
  // now: 2026-03-10 04:00 UTC; three 365-day years earlier is 2023-03-11 (UTC)
  const log = { '2023-03-10': 500, '2023-03-11': 400, '2026-03-09': 100 };
  const page = await pageAt('2026-03-10T12:00:00', log);
  assert.deepEqual(await storedLog(page), log, 'start-up leaves the log alone');

  const add = secs => page.evaluate(async secs => (await import('/library/stats.js')).addReadingSeconds(secs), secs);
  await add(0);
  assert.deepEqual(await storedLog(page), { '2023-03-11': 400, '2026-03-09': 100, '2026-03-10': 0 });
  await add(30);
  await add(30);
  assert.equal((await storedLog(page))['2026-03-10'], 60);
  // the sidebar follows at the next shelf redraw (a keystroke in the search box redraws only
  // what the query changes, which the day's minutes are not)
  await page.evaluate(async () => (await import('/screens/shelf/shelf.js')).renderShelf());
  assert.deepEqual(await statsLines(page), ['今天讀了 1 分鐘', '連續閱讀第 2 天']);
  assert.equal(await page.evaluate(async () => (await import('/library/stats.js')).today()), '2026-03-10');
});

test('an unreadable log reads as empty and the next addition starts a new one', async () => {
  for (const bad of ['{"2026-03-10": 50', '[1,2,3]', '42', 'null']) {
    const page = await pageAt('2026-03-10T12:00:00', bad);
    assert.deepEqual(await statsLines(page), ['今天讀了 0 分鐘', '今天讀滿一分鐘，開始連續紀錄'], bad);
    await page.evaluate(async () => (await import('/library/stats.js')).addReadingSeconds(45));
    assert.deepEqual(await storedLog(page), { '2026-03-10': 45 }, bad);
    assert.deepEqual(page.errors, [], bad);
    await page.close();
  }
});
