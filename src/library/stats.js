// The reading-time log: seconds read per local calendar day, kept for three years, and the two
// figures drawn from it (minutes read today and the current streak of days).
import { store } from './db.js';

/** A day counts towards the streak from this many seconds. */
const DAY_THRESHOLD = 60;
/** Entries older than this (three 365-day years) are dropped when seconds are added. */
const KEEP_MS = 3 * 365 * 24 * 3600 * 1000;

/**
 * The local calendar date of a moment as year-month-day (2024-05-09).
 * @param {Date} d
 * @returns {string}
 */
export function dateKey(d) {
  const p2 = n => String(n).padStart(2, '0');
  return `${String(d.getFullYear()).padStart(4, '0')}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}`;
}

/**
 * Today's key in the reading log, from the local clock.
 * @returns {string}
 */
export const today = () => dateKey(new Date());

/**
 * A stored log, or an empty one when it is absent or not an object of dates.
 * @param {string} [key] 'readLog' (this computer's own) or 'readLogOthers' (the other computers'
 *   as last synchronised)
 * @returns {Record<string, number>}
 */
export function readLog(key = 'readLog') {
  const log = store.get(key, {});
  return log && typeof log === 'object' && !Array.isArray(log) ? log : {};
}

/**
 * Keeps the reading time of the library's other computers (summed by day), which the figures
 * add to this computer's own.
 * @param {Record<string, number>} log
 */
export function setOthersReadLog(log) {
  store.set('readLogOthers', log);
}

const secondsOf = (log, key) => (Object.hasOwn(log, key) ? Number(log[key]) || 0 : 0);

/**
 * Adds reading time to today's total and forgets days older than three years.
 * @param {number} seconds
 */
export function addReadingSeconds(seconds) {
  const log = readLog();
  const key = today();
  log[key] = secondsOf(log, key) + (Number(seconds) || 0);
  const cutoff = new Date(Date.now() - KEEP_MS).toISOString().slice(0, 10);
  for (const k of Object.keys(log)) if (k < cutoff) delete log[k];
  store.set('readLog', log);
}

/**
 * Today's minutes (rounded) and the streak: the days in a row, ending today (or yesterday while
 * today has less than a minute), with at least a minute read each, on all of the reader's
 * computers together.
 * @returns {{ minutes: number, streak: number }}
 */
export function readingFigures() {
  const own = readLog();
  const others = readLog('readLogOthers');
  /** @type {Record<string, number>} */
  const log = { ...own };
  for (const k of Object.keys(others)) log[k] = secondsOf(log, k) + secondsOf(others, k);
  const day = new Date();
  day.setHours(12, 0, 0, 0); // noon: stepping back a day never lands in a daylight-saving gap
  const todaySeconds = secondsOf(log, dateKey(day));
  const minutes = Math.floor(todaySeconds / 60 + 0.5);
  if (todaySeconds < DAY_THRESHOLD) day.setDate(day.getDate() - 1);
  let streak = 0;
  while (secondsOf(log, dateKey(day)) >= DAY_THRESHOLD) {
    streak++;
    day.setDate(day.getDate() - 1);
  }
  return { minutes, streak };
}
