// Synchronisation as the program runs it: the settings the host keeps (server, user, folder;
// the password never reaches the page), a pass at start, after a book is closed, every few
// minutes and on request, one pass at a time, and the status the screens show (when the last
// pass finished and what it did, a pass running with its progress, a slow server, the error of
// the last pass, told once until it changes). Reading never waits for any of it.
import { libraryChanged } from '../library.js';
import { clearSyncBases, store, syncBase } from '../db.js';
import { readLog, setOthersReadLog } from '../stats.js';
import { createClock } from './clock.js';
import { bookPath, newerPlace } from './documents.js';
import { allReadLog, downloadAll, fetchBookFile, summaryText, sync } from './engine.js';
import { bridgeTransport } from './bridge-transport.js';
import { localLibrary, thisDevice } from './local.js';

/** Minutes between passes while the program runs. */
export const INTERVAL_MINUTES = 5;
/** A pass still running after this many seconds is reported as slow. */
const SLOW_SECONDS = 8;

/**
 * @typedef {{ url: string, user: string, folder: string, enabled: boolean, hasPassword: boolean, secretStore?: string }} SyncConfig
 * @typedef {{
 *   state: 'off' | 'idle' | 'running' | 'error',
 *   config: SyncConfig | null,
 *   last: { at: number, text: string } | null,
 *   error: { reason: string, message: string, fresh: boolean } | null,
 *   progress: { done: number, total: number } | null,
 *   slow: boolean,
 * }} SyncStatus
 */

/** @type {SyncStatus} */
const status = { state: 'off', config: null, last: store.get('syncLast', null), error: null, progress: null, slow: false };
const events = new EventTarget();

/** @type {{ bridge: any, isOpen: (id: string) => boolean, onOffer: (rec: any, place: any) => void, getBook: (id: string) => any } | null} */
let env = null;
/** @type {Promise<void> | null} */
let running = null;
let again = false;
let timer = 0;

/** The status now (a copy). @returns {SyncStatus} */
export const syncStatus = () => ({ ...status });

/**
 * Listens to status changes.
 * @param {(s: SyncStatus) => void} listener
 */
export function onSyncStatus(listener) {
  events.addEventListener('change', () => listener(syncStatus()));
}

function changed() {
  events.dispatchEvent(new Event('change'));
}

/** Whether a host that can sync is there and sync is set up and on. */
export const syncOn = () => !!env && !!status.config?.enabled;

/** The bridge's transport, or null outside the desktop program. */
const transport = () => (env ? bridgeTransport(env.bridge) : null);

/**
 * Sets synchronisation up once at page start: reads the settings from the host and, when sync
 * is on, runs a first pass and the timer. Outside the desktop program (no bridge) nothing runs.
 * @param {{ bridge: any, isOpen: (id: string) => boolean, onOffer: (rec: any, place: any) => void, getBook: (id: string) => any }} options
 * @returns {Promise<void>}
 */
export async function initSync(options) {
  if (!options.bridge?.config) return;
  env = options;
  try {
    status.config = await env.bridge.config();
  } catch (e) {
    console.warn('velmora: the sync settings could not be read', e);
  }
  status.state = status.config?.enabled ? 'idle' : 'off';
  changed();
  if (syncOn()) schedule(true);
}

/** (Re)starts the timer; with `now`, a pass runs at once. @param {boolean} now */
function schedule(now) {
  clearInterval(timer);
  timer = 0;
  if (!syncOn()) return;
  timer = /** @type {any} */ (setInterval(() => { syncNow(); }, INTERVAL_MINUTES * 60_000));
  if (now) syncNow();
}

/**
 * Runs a pass now (a pass already running is followed by one more). Resolves when done; never
 * rejects: the outcome is in the status.
 * @returns {Promise<void>}
 */
export function syncNow() {
  if (!syncOn()) return Promise.resolve();
  if (running) {
    again = true;
    return running;
  }
  running = pass().finally(() => {
    running = null;
    if (again) {
      again = false;
      syncNow();
    }
  });
  return running;
}

async function pass() {
  const t = /** @type {NonNullable<ReturnType<typeof transport>>} */ (transport());
  const device = thisDevice();
  const local = localLibrary({ isOpen: id => env?.isOpen(id) ?? false });
  const clock = createClock(device.id, store.get('syncClock', null));
  status.state = 'running';
  status.progress = null;
  status.slow = false;
  changed();
  const slow = setTimeout(() => { status.slow = true; changed(); }, SLOW_SECONDS * 1000);
  try {
    const summary = await sync({
      transport: t, local, clock, deviceId: device.id, deviceName: device.name,
      onProgress: p => { status.progress = p; changed(); },
    });
    if (store.get('syncDownloadAll', false)) {
      await downloadAll({ transport: t, local, onProgress: p => { status.progress = p; changed(); } });
    }
    const all = await allReadLog({ local, deviceId: device.id });
    const own = readLog();
    /** @type {Record<string, number>} */
    const others = {};
    for (const [day, seconds] of Object.entries(all)) {
      const rest = seconds - (Number(own[day]) || 0);
      if (rest > 0) others[day] = rest;
    }
    setOthersReadLog(others);
    if (summary.received || summary.updated || summary.removed) libraryChanged('sync');
    for (const offer of summary.offers ?? []) {
      const rec = env?.getBook(offer.id);
      if (rec) env?.onOffer(rec, offer.place ?? offer);
    }
    status.last = { at: Date.now(), text: summaryText(summary) };
    store.set('syncLast', status.last);
    status.error = null;
    status.state = 'idle';
  } catch (e) {
    const err = /** @type {any} */ (e);
    console.warn('velmora: sync pass failed', e);
    const reason = String(err?.reason || 'server');
    const message = messageOf(reason, err?.message);
    // the same trouble again is not news: only a new one is told (the status line keeps it)
    status.error = { reason, message, fresh: status.error?.reason !== reason };
    status.state = 'error';
    if (err?.summary?.received || err?.summary?.updated || err?.summary?.removed) libraryChanged('sync');
  } finally {
    clearTimeout(slow);
    status.progress = null;
    status.slow = false;
    changed();
  }
}

/** Words for the reasons a pass ends. @param {string} reason @param {string} [message] */
function messageOf(reason, message) {
  switch (reason) {
    case 'auth': return '同步伺服器不接受帳號或密碼，請到「同步」重新輸入';
    case 'no-space': return '同步伺服器的空間滿了（507），書和筆記留在這台電腦，空出空間後會再同步';
    case 'unreachable': return message || '連不上同步伺服器，等網路恢復後會再試';
    case 'timeout': return '同步伺服器太久沒有回應，等一下會再試';
    default: return message || '同步沒有完成，等一下會再試';
  }
}

/**
 * Tests settings without keeping them: the host's answer ({ ok } or { ok: false, reason, message }).
 * @param {{ url: string, user: string, folder: string, password?: string }} settings
 */
export async function testSync(settings) {
  if (!env) return { ok: false, reason: 'no-host', message: '只有桌面版硯舟閣能同步' };
  return env.bridge.test(settings);
}

/**
 * Keeps new settings (the password goes to the host's secret store) and runs a pass. Another
 * server or folder is a new start: what was agreed with the old one is forgotten (the library
 * itself stays as it is).
 * @param {{ url: string, user: string, folder: string, password?: string }} settings
 * @returns {Promise<any>} the host's answer
 */
export async function configureSync(settings) {
  if (!env) throw new Error('只有桌面版硯舟閣能同步');
  const before = status.config;
  const answer = await env.bridge.configure(settings);
  status.config = await env.bridge.config();
  if (!before || before.url !== status.config?.url || before.folder !== status.config?.folder) await clearSyncBases();
  status.error = null;
  status.state = status.config?.enabled ? 'idle' : 'off';
  changed();
  schedule(true);
  return answer;
}

/** Turns sync off: the host forgets the settings and password; the library stays as it is. */
export async function turnSyncOff() {
  if (!env) return;
  await env.bridge.forget();
  status.config = await env.bridge.config().catch(() => null);
  status.state = 'off';
  status.error = null;
  clearInterval(timer);
  timer = 0;
  changed();
}

/**
 * Brings a book's file down from the server (a book added on another computer, opened here
 * for the first time). Resolves with the file, or null when sync is off or the server has none.
 * @param {string} id
 * @returns {Promise<Blob | null>}
 */
export async function fetchSyncedFile(id) {
  const t = transport();
  if (!t || !syncOn()) return null;
  status.progress = { done: 0, total: 1 };
  changed();
  try {
    return await fetchBookFile({ transport: t, local: localLibrary({ isOpen: () => false }), id });
  } finally {
    status.progress = null;
    changed();
  }
}

/**
 * The place the book was read to on another computer, when later than here and elsewhere in
 * the book, as last synchronised; null otherwise.
 * @param {any} rec
 * @returns {Promise<any>}
 */
export async function laterPlace(rec) {
  if (!syncOn()) return null;
  const saved = await syncBase(bookPath(rec.id)).catch(() => undefined);
  return newerPlace(rec, saved?.doc ?? null);
}
