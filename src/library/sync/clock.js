// The sync clock: a hybrid logical clock whose stamps say which of two changes to the same thing
// came later. A stamp is a string "<ms>-<counter>-<device id>": the milliseconds zero-padded to
// 13 digits, a counter in base 36 padded to 4, and the device's id, so that stamps compare
// correctly with `<` and two devices never make the same stamp. A local change takes `tick()`,
// later than the wall clock and than every stamp this device has made or seen (`receive`), so a
// change made after seeing another one always comes after it, even between skewed clocks.

/** Widths of the time and counter in a stamp. */
const MS_DIGITS = 13;
const COUNTER_DIGITS = 4;
const COUNTER_MAX = 36 ** COUNTER_DIGITS - 1;
const STAMP_RE = /^(\d{13})-([0-9a-z]{4})-(.+)$/;

/**
 * @typedef {{ ms: number, counter: number }} ClockState
 * @typedef {{
 *   deviceId: string,
 *   tick: () => string,
 *   at: (ms: number) => string,
 *   receive: (stamp: string | null | undefined) => void,
 *   state: () => ClockState,
 * }} Clock
 */

/**
 * A stamp from its time, counter and device id.
 * @param {number} ms
 * @param {number} counter
 * @param {string} deviceId
 * @returns {string}
 */
export function makeStamp(ms, counter, deviceId) {
  return `${String(Math.max(0, Math.floor(ms))).padStart(MS_DIGITS, '0')}-${counter.toString(36).padStart(COUNTER_DIGITS, '0')}-${deviceId}`;
}

/**
 * The time, counter and device id of a stamp, or null for anything that is not one.
 * @param {unknown} stamp
 * @returns {{ ms: number, counter: number, deviceId: string } | null}
 */
export function parseStamp(stamp) {
  const m = typeof stamp === 'string' ? STAMP_RE.exec(stamp) : null;
  return m ? { ms: Number(m[1]), counter: parseInt(m[2], 36), deviceId: m[3] } : null;
}

/**
 * Whether a value is a well-formed stamp.
 * @param {unknown} value
 * @returns {value is string}
 */
export const isStamp = value => parseStamp(value) !== null;

/**
 * The wall-clock moment of a stamp in milliseconds (0 for anything that is not a stamp).
 * @param {unknown} stamp
 * @returns {number}
 */
export const stampTime = stamp => parseStamp(stamp)?.ms ?? 0;

/**
 * A clock for one device, continuing from a saved state (`state()`), if any. A device id must be
 * the same on every run of this profile and unique among the user's devices; it may not be empty.
 * @param {string} deviceId
 * @param {ClockState | null} [saved]
 * @param {() => number} [now] the wall clock, in milliseconds
 * @returns {Clock}
 */
export function createClock(deviceId, saved = null, now = Date.now) {
  if (!deviceId) throw new Error('a sync clock needs a device id');
  let ms = Number.isFinite(saved?.ms) ? saved.ms : 0;
  let counter = Number.isInteger(saved?.counter) ? Math.min(Math.max(saved.counter, 0), COUNTER_MAX) : 0;

  return {
    deviceId,
    /** A stamp for a local change: later than the wall clock's last reading and every stamp seen. */
    tick() {
      const wall = now();
      if (wall > ms) {
        ms = wall;
        counter = 0;
      } else if (counter < COUNTER_MAX) {
        counter++;
      } else {
        // the counter is spent within one millisecond: borrow the next one
        ms++;
        counter = 0;
      }
      return makeStamp(ms, counter, deviceId);
    },
    /**
     * A stamp at a given moment of this device's own clock (the moment a place was read), not
     * advanced past anything: such a stamp loses to changes stamped later, whatever was seen.
     * @param {number} at
     */
    at(at) {
      return makeStamp(at, 0, deviceId);
    },
    /** Takes note of a stamp seen elsewhere: the next tick comes after it. Bad stamps are ignored. */
    receive(stamp) {
      const p = parseStamp(stamp);
      if (!p) return;
      if (p.ms > ms || (p.ms === ms && p.counter > counter)) {
        ms = p.ms;
        counter = p.counter;
      }
    },
    /** The state to save and hand back to `createClock` on the next run. */
    state() {
      return { ms, counter };
    },
  };
}
