// One sync pass between this device's library and the user's sync server, over an abstract
// transport (the host's WebDAV requests, passed through the page bridge) and an abstract local
// store (the library's database). Server layout, under the folder the user chose:
//   library/<book id>.json        one document per book (merge.js, documents.js)
//   library/<book id>.cover.<ext> its cover picture
//   library/_library.json         the bookcases
//   books/<sha-256>.<ext>         book files, stored once by content
//   devices/<device id>.json      each device's name and own reading-time log
//
// A pass lists the three folders (one request each) and compares the ETags listed with those of
// the documents it last agreed with; only documents changed on the server are read, and only
// documents changed by either side are written, each as a conditional PUT on the ETag it read
// (If-Match, or If-None-Match: * for a new one). A refused write (412) reads the document again,
// merges and tries again. A book's file and cover are put before the document refers to them, so
// a document never names a file that is not whole on the server (one listed shorter than the
// document gives, left by an upload that broke off, is put again). Files of books from
// elsewhere come down when first opened (`fetchBookFile`), or all at once (`downloadAll`). Files
// are never deleted from the server: a removed book can come back (merge.js), and a file may be
// shared by several books, so only a deliberate clean-up could know that one is no longer needed.

import {
  FORMAT, docText, isLive, sameValue, latestChange, totalReadLog,
  mergeBookDocs, mergeLibraryDocs, mergeDeviceDocs, readBookDoc, readLibraryDoc, readDeviceDoc,
} from './merge.js';
import {
  LIBRARY_PATH, bookPath, coverPath, filePath, devicePath, bookIdOf, deviceIdOf,
  fileIdentity, coverIdentity, localDoc, applyDoc, isEmptyChange, localLibraryDoc, applyLibraryDoc, localDeviceDoc, sha256Hex,
} from './documents.js';

/**
 * @typedef {import('./clock.js').Clock} Clock
 * @typedef {import('./clock.js').ClockState} ClockState
 * @typedef {import('./documents.js').BookChange} BookChange
 * @typedef {import('./merge.js').Place} Place
 * @typedef {{ id: string, name: string }} Bookcase
 *
 * @typedef {{ path: string, etag?: string | null, size?: number, dir?: boolean }} ListEntry
 * @typedef {{
 *   list(dir: string): Promise<{ status: number, entries?: ListEntry[] }>,
 *   getText(path: string): Promise<{ status: number, etag?: string | null, text?: string }>,
 *   putText(path: string, text: string, options?: { ifMatch?: string, ifNoneMatch?: '*' }): Promise<{ status: number, etag?: string | null }>,
 *   getFile(path: string, sha256: string): Promise<{ status: number, blob?: Blob }>,
 *   putFile(path: string, blob: Blob, options?: { ifNoneMatch?: '*' }): Promise<{ status: number, etag?: string | null }>,
 *   mkcol(path: string): Promise<{ status: number }>,
 *   remove?(path: string, options?: { ifMatch?: string }): Promise<{ status: number }>,
 * }} Transport
 * The server, paths relative to the sync folder and not URL-encoded ('' is the folder itself).
 * `list` is one PROPFIND of depth 1 (the folder's own entry may be among the entries). Statuses
 * are the server's; failures to reach it are thrown as an Error with a `reason` ('unreachable',
 * 'auth', 'no-space', 'timeout', …), which ends the pass. ETags must be given in the same form by
 * `list`, `getText` and `putText`. `remove` is not used by the pass.
 *
 * @typedef {{ doc: any, etag: string | null }} Saved
 * A document as last agreed with the server (the "base") and the ETag it had there.
 *
 * @typedef {{
 *   records(): Promise<any[]>,
 *   annotations(): Promise<any[]>,
 *   bookFile(id: string): Promise<Blob | null | undefined>,
 *   cover(id: string): Promise<Blob | null | undefined>,
 *   bookcases(): Promise<Bookcase[]>,
 *   readLog(): Promise<Record<string, number>>,
 *   isOpen?(id: string): boolean,
 *   bases(prefix?: string): Promise<Map<string, Saved>>,
 *   base(path: string): Promise<Saved | null | undefined>,
 *   commitBook(id: string, change: BookChange | null, saved: Saved): Promise<void>,
 *   commitBookcases(list: Bookcase[] | null, saved: Saved): Promise<void>,
 *   saveBase(path: string, saved: Saved | null): Promise<void>,
 *   putBookFile(id: string, blob: Blob): Promise<void>,
 *   saveClock(state: ClockState): Promise<void> | void,
 * }} Local
 * The library on this device, as the pass sees it:
 * - `records`: every book record (covers not needed); `annotations`: every annotation of every
 *   book; `bookFile`, `cover`: a book's file and cover picture (undefined/null when absent);
 *   `bookcases`: the bookcase list in order; `readLog`: this device's own reading log.
 * - `isOpen`: whether a book is open in the reader now (its place is then offered, not moved).
 * - `bases`: every saved base by server path (given a prefix, at least those whose path starts
 *   with it: a store may leave out the others); `base`: one of them.
 * - `commitBook`: in ONE transaction, writes what `change` asks (remove the book with its
 *   annotations and file; create the record from `change.set`; or assign `change.set` to the
 *   record and put/delete the annotations; `set.cover` is a Blob when a cover came) and saves
 *   `saved` as the base of `library/<id>.json`. `change` is null when only the base moves.
 * - `commitBookcases`: in one transaction, stores the bookcase list (unless null) and the base
 *   of `library/_library.json`.
 * - `saveBase`: saves (or, with null, forgets) the base of a device document.
 * - `putBookFile`: stores a downloaded book file; `saveClock`: keeps the clock's state.
 */

/** Writes refused for a newer version (412) are tried again this many times. */
const MAX_TRIES = 5;

/** @param {number} status */
const ok = status => status >= 200 && status < 300;

/** A failure of one document or file: noted in the summary, the pass goes on. */
class ItemError extends Error {
  /** @param {string} path @param {string} reason @param {number} [status] */
  constructor(path, reason, status) {
    super(`${path}: ${reason}${status ? ` (${status})` : ''}`);
    this.path = path;
    this.reason = reason;
    this.status = status;
  }
}

/**
 * The error for a status that ends the pass.
 * @param {string} path
 * @param {number} status
 * @returns {Error}
 */
function fatal(path, status) {
  const reason = status === 401 || status === 403 ? 'auth' : status === 507 ? 'no-space' : 'server';
  return Object.assign(new Error(`sync server answered ${status} for ${path}`), { reason, status });
}

/**
 * The error for a status: one that ends the pass when every other request would get the same
 * answer (credentials refused, no space), otherwise one that concerns only this path.
 * @param {string} path
 * @param {number} status
 * @returns {Error}
 */
const statusError = (path, status) => (status === 401 || status === 403 || status === 507 ? fatal(path, status) : new ItemError(path, 'status', status));

/**
 * Whether two ETags name the same version (quotes and the weak mark aside); a missing one never
 * matches, so a server without ETags has its documents read every time.
 * @param {string | null | undefined} a
 * @param {string | null | undefined} b
 */
function sameTag(a, b) {
  const norm = t => (typeof t === 'string' ? t.replace(/^W\//, '').replace(/^"|"$/g, '') : '');
  return !!norm(a) && norm(a) === norm(b);
}

/**
 * @typedef {{
 *   uploaded: number, received: number, updated: number, removed: number,
 *   sent: number, conflicts: number,
 *   offers: { id: string, place: Place }[],
 *   errors: { path: string, reason: string, status?: number }[],
 * }} Summary
 * What a pass did: books sent for the first time (`uploaded`), books that came from elsewhere
 * (`received`), books changed (`updated`) or removed (`removed`) here by changes made elsewhere,
 * documents written (`sent`), writes that found a newer version first (`conflicts`), places of
 * open books read later elsewhere (`offers`), and what could not be done (`errors`).
 */

/**
 * The status line of a pass ("上傳 2 本、更新 5 本"), or "沒有變更".
 * @param {Summary} s
 * @returns {string}
 */
export function summaryText(s) {
  const pieces = [];
  if (s.uploaded) pieces.push(`上傳 ${s.uploaded} 本`);
  if (s.received) pieces.push(`新增 ${s.received} 本`);
  if (s.updated) pieces.push(`更新 ${s.updated} 本`);
  if (s.removed) pieces.push(`移除 ${s.removed} 本`);
  if (s.errors.length) pieces.push(`${s.errors.length} 項未完成`);
  return pieces.length ? pieces.join('、') : '沒有變更';
}

/**
 * The state of one pass.
 * @typedef {{
 *   transport: Transport, local: Local, clock: Clock, summary: Summary,
 *   listed: Map<string, ListEntry>, files: Map<string, ListEntry>,
 * }} Pass
 */

/**
 * One full sync pass. Resolves with its summary; a failure that ends the pass (server
 * unreachable, refused credentials, no space) rejects with the transport's error, which then
 * carries the summary of what was done (`error.summary`). Whatever was done stays done: the next
 * pass picks up from there.
 * @param {{
 *   transport: Transport, local: Local, clock: Clock, deviceId: string, deviceName?: string,
 *   onProgress?: (p: { done: number, total: number }) => void, now?: () => number,
 * }} options
 * @returns {Promise<Summary>}
 */
export async function sync({ transport, local, clock, deviceId, deviceName = '', onProgress = () => {}, now = Date.now }) {
  /** @type {Summary} */
  const summary = { uploaded: 0, received: 0, updated: 0, removed: 0, sent: 0, conflicts: 0, offers: [], errors: [] };
  /** @type {Pass} */
  const pass = { transport, local, clock, summary, listed: new Map(), files: new Map() };
  try {
    for (const dir of ['library', 'books', 'devices']) {
      for (const e of await listFolder(pass, dir)) {
        if (dir === 'books') pass.files.set(e.path, e);
        else pass.listed.set(e.path, e);
      }
    }
    const bases = await local.bases();

    await item(pass, LIBRARY_PATH, () => syncBookcases(pass, bases.get(LIBRARY_PATH)));

    const records = new Map((await local.records()).map(r => [r.id, r]));
    /** @type {Map<string, any[]>} */
    const notes = new Map();
    for (const a of await local.annotations()) {
      if (!notes.has(a.bookId)) notes.set(a.bookId, []);
      notes.get(a.bookId).push(a);
    }
    const ids = new Set(records.keys());
    for (const path of [...pass.listed.keys(), ...bases.keys()]) {
      const id = bookIdOf(path);
      if (id !== null) ids.add(id);
    }
    const order = [...ids].sort();
    let done = 0;
    for (const id of order) {
      const path = bookPath(id);
      await item(pass, path, () => syncBook(pass, id, records.get(id) ?? null, notes.get(id) ?? [], bases.get(path) ?? null));
      onProgress({ done: ++done, total: order.length });
    }

    await syncDevices(pass, bases, deviceId, deviceName, now);
  } catch (e) {
    if (e && typeof e === 'object') e.summary = summary;
    throw e;
  } finally {
    // stamps made for writes that went through but were never committed stay behind the clock
    try { await local.saveClock(clock.state()); } catch { /* kept at the next commit */ }
  }
  return summary;
}

/**
 * Runs the work on one document; its own failure is noted and the pass goes on, anything else
 * (the server unreachable, the local store failing) ends the pass.
 * @param {Pass} pass
 * @param {string} path
 * @param {() => Promise<void>} work
 */
async function item(pass, path, work) {
  try {
    await work();
  } catch (e) {
    if (!(e instanceof ItemError)) throw e;
    pass.summary.errors.push(e.status ? { path: e.path, reason: e.reason, status: e.status } : { path: e.path, reason: e.reason });
  }
}

/**
 * The files of a folder, creating the folder when the server has none.
 * @param {Pass} pass
 * @param {string} dir
 * @returns {Promise<ListEntry[]>}
 */
async function listFolder(pass, dir) {
  const r = await pass.transport.list(dir);
  if (r.status === 404) {
    await makeFolder(pass, dir);
    return [];
  }
  if (!ok(r.status)) throw fatal(dir, r.status);
  const prefix = `${dir}/`;
  return (r.entries ?? [])
    .map(e => ({ ...e, path: e.path.replace(/^\/+/, '') }))
    .filter(e => !e.dir && e.path.startsWith(prefix) && e.path.length > prefix.length && !e.path.slice(prefix.length).includes('/'));
}

/**
 * Creates a folder (and the sync folder itself when it is missing too).
 * @param {Pass} pass
 * @param {string} dir
 */
async function makeFolder(pass, dir) {
  let r = await pass.transport.mkcol(dir);
  if (r.status === 409) {
    const root = await pass.transport.mkcol('');
    if (!ok(root.status) && root.status !== 405) throw Object.assign(new Error(`cannot create the sync folder (${root.status})`), { reason: 'no-folder', status: root.status });
    r = await pass.transport.mkcol(dir);
  }
  // 405: there already (made meanwhile by another device)
  if (!ok(r.status) && r.status !== 405) throw Object.assign(new Error(`cannot create ${dir} (${r.status})`), { reason: 'no-folder', status: r.status });
}

/**
 * Reads a document: its parsed form and ETag, or null when the server has none. A document of
 * a later format is left alone (ItemError); every stamp read moves the clock past it.
 * @template T
 * @param {Pass} pass
 * @param {string} path
 * @param {(text: string) => T} read
 * @returns {Promise<{ doc: T, etag: string | null } | null>}
 */
async function fetchDoc(pass, path, read) {
  const r = await pass.transport.getText(path);
  if (r.status === 404) return null;
  if (!ok(r.status)) throw statusError(path, r.status);
  let doc;
  try {
    doc = /** @type {any} */ (read(r.text ?? ''));
  } catch {
    doc = null; // not JSON
  }
  if (!doc) throw new ItemError(path, 'bad-document');
  if (doc.format > FORMAT) throw new ItemError(path, 'newer-format');
  return { doc, etag: r.etag ?? null };
}

/**
 * Writes the merge of this device's version and the server's, unless the server's already is
 * it; a 412 reads the server's again and merges anew. Resolves with what the server then holds.
 * @template T
 * @param {Pass} pass
 * @param {string} path
 * @param {T | null} mine
 * @param {{ doc: T, etag: string | null } | null} server
 * @param {(a: T | null, b: T | null) => T | null} merge
 * @param {() => Promise<{ doc: T, etag: string | null } | null>} reread
 * @param {(merged: T) => Promise<void>} [beforeWrite] puts what the document will refer to
 * @returns {Promise<{ doc: T | null, etag: string | null }>}
 */
async function exchange(pass, path, mine, server, merge, reread, beforeWrite) {
  for (let attempt = 0; ; attempt++) {
    const merged = merge(mine, server?.doc ?? null);
    if (!merged || (server && sameValue(merged, server.doc))) return { doc: merged, etag: server?.etag ?? null };
    if (attempt === MAX_TRIES) throw new ItemError(path, 'busy');
    await beforeWrite?.(merged);
    const condition = server ? (server.etag ? { ifMatch: server.etag } : {}) : { ifNoneMatch: /** @type {'*'} */ ('*') };
    const r = await pass.transport.putText(path, docText(merged), condition);
    if (ok(r.status)) {
      pass.summary.sent++;
      return { doc: merged, etag: r.etag ?? null };
    }
    if (r.status !== 412) throw statusError(path, r.status);
    pass.summary.conflicts++;
    server = await reread();
  }
}

/**
 * Whether the listing shows a file whole: there, and not shorter than the document gives (an
 * upload that broke off can leave a file cut short under its final name; a server that lists no
 * size, or a larger one, is taken at its word).
 * @param {ListEntry | undefined} entry
 * @param {number | undefined} size
 */
const listedWhole = (entry, size) => !!entry && (typeof entry.size !== 'number' || typeof size !== 'number' || entry.size >= size);

/**
 * Puts a file unless the server has it; 412 (If-None-Match: * refused) means it is already there.
 * A file there but not whole (`replace`) is written over: files are named by their content, so
 * any whole copy is the right one.
 * @param {Pass} pass
 * @param {string} path
 * @param {Blob} blob
 * @param {boolean} replace
 */
async function putOnce(pass, path, blob, replace) {
  const r = await pass.transport.putFile(path, blob, replace ? {} : { ifNoneMatch: '*' });
  if (!ok(r.status) && r.status !== 412) throw statusError(path, r.status);
}

/**
 * Puts the book's file and cover that a live document refers to and the server lacks or has only
 * cut short, from this device's copies (a book whose file never came down here has none to give).
 * @param {Pass} pass
 * @param {string} id
 * @param {import('./merge.js').BookDoc} doc
 */
async function sendFiles(pass, id, doc) {
  const file = doc.file?.v;
  const fpath = file ? filePath(file) : '';
  if (file && !listedWhole(pass.files.get(fpath), file.size)) {
    const blob = await pass.local.bookFile(id);
    if (blob) {
      await putOnce(pass, fpath, blob, pass.files.has(fpath));
      pass.files.set(fpath, { path: fpath, size: blob.size });
    }
  }
  const cover = doc.cover?.v;
  const cpath = cover ? coverPath(id, cover.ext) : '';
  if (cover && !listedWhole(pass.listed.get(cpath), cover.size)) {
    const blob = await pass.local.cover(id);
    if (blob && (await sha256Hex(blob)) === cover.sha256) {
      await putOnce(pass, cpath, blob, pass.listed.has(cpath));
      pass.listed.set(cpath, { path: cpath, size: blob.size });
    }
  }
}

/**
 * Syncs one book: its local differences stamped, the server's version read when it changed,
 * the merge written when it differs from the server's, then applied here with its base.
 * @param {Pass} pass
 * @param {string} id
 * @param {any} rec
 * @param {any[]} notes
 * @param {Saved | null} saved
 */
async function syncBook(pass, id, rec, notes, saved) {
  const { local, clock, summary } = pass;
  const path = bookPath(id);
  const base = saved?.doc ?? null;
  const entry = pass.listed.get(path);

  /** @type {{ file?: import('./merge.js').FileId, cover?: import('./merge.js').CoverId | null }} */
  const extra = {};
  if (rec && !base?.file) {
    const blob = await local.bookFile(id);
    if (!blob) throw new ItemError(path, 'no-file');
    extra.file = await fileIdentity(rec, blob);
  }
  if (rec && !base?.cover) extra.cover = await coverIdentity(await local.cover(id));
  const { doc: mine, changed } = localDoc(base, rec, notes, clock, extra);

  const unchangedThere = !!entry && !!saved && sameTag(entry.etag, saved.etag);
  if (!changed && unchangedThere) {
    // nothing new on either side; put back a file the server should have and lacks
    if (rec && isLive(base)) await sendFiles(pass, id, base);
    return;
  }
  const reread = async () => {
    const got = await fetchDoc(pass, path, text => readBookDoc(text, id));
    if (got) {
      clock.receive(latestChange(got.doc));
      clock.receive(got.doc.deleted);
    }
    return got;
  };
  const server = unchangedThere ? { doc: base, etag: saved.etag } : entry ? await reread() : null;
  const result = await exchange(pass, path, mine, server, mergeBookDocs, reread, async merged => {
    if (isLive(merged) && rec) await sendFiles(pass, id, merged);
  });
  if (!result.doc) return;

  const change = applyDoc(result.doc, rec, notes, { open: !!local.isOpen?.(id) });
  const cover = result.doc.cover?.v;
  if (cover && (change.create || (rec && !change.remove && !sameValue(result.doc.cover, mine?.cover ?? null)))) {
    const r = await pass.transport.getFile(coverPath(id, cover.ext), cover.sha256);
    if (ok(r.status) && r.blob) change.set.cover = r.blob;
  }
  if (change.create && !('cover' in change.set)) change.set.cover = null;
  await local.commitBook(id, isEmptyChange(change) ? null : change, { doc: result.doc, etag: result.etag });
  await local.saveClock(clock.state());

  if (!base && rec && isLive(result.doc)) summary.uploaded++;
  if (change.create) summary.received++;
  else if (change.remove) summary.removed++;
  else if (Object.keys(change.set).length || change.put.length || change.del.length) summary.updated++;
  if (change.offer) summary.offers.push({ id, place: change.offer });
}

/**
 * Syncs the bookcase list.
 * @param {Pass} pass
 * @param {Saved | undefined} saved
 */
async function syncBookcases(pass, saved) {
  const { local, clock } = pass;
  const entry = pass.listed.get(LIBRARY_PATH);
  const list = await local.bookcases();
  if (!saved && !entry && !list.length) return;
  const { doc: mine, changed } = localLibraryDoc(saved?.doc ?? null, list, clock);
  const unchangedThere = !!entry && !!saved && sameTag(entry.etag, saved.etag);
  if (!changed && unchangedThere) return;
  const reread = async () => {
    const got = await fetchDoc(pass, LIBRARY_PATH, readLibraryDoc);
    for (const e of Object.values(got?.doc.bookcases ?? {})) clock.receive(e.t);
    return got;
  };
  const server = unchangedThere ? { doc: saved.doc, etag: saved.etag } : entry ? await reread() : null;
  const result = await exchange(pass, LIBRARY_PATH, mine, server, mergeLibraryDocs, reread);
  await local.commitBookcases(applyLibraryDoc(result.doc, list), result);
  await local.saveClock(clock.state());
}

/**
 * Writes this device's document when its name or reading log changed, and reads the documents
 * of the other devices that changed.
 * @param {Pass} pass
 * @param {Map<string, Saved>} bases
 * @param {string} deviceId
 * @param {string} deviceName
 * @param {() => number} now
 */
async function syncDevices(pass, bases, deviceId, deviceName, now) {
  const { local } = pass;
  const own = devicePath(deviceId);
  await item(pass, own, async () => {
    const saved = bases.get(own) ?? null;
    const entry = pass.listed.get(own);
    const { doc: mine, changed } = localDeviceDoc(saved?.doc ?? null, { id: deviceId, name: deviceName, readLog: await local.readLog() }, now());
    const unchangedThere = !!entry && !!saved && sameTag(entry.etag, saved.etag);
    if (!changed && unchangedThere) return;
    const reread = () => fetchDoc(pass, own, text => readDeviceDoc(text, deviceId));
    const server = unchangedThere ? { doc: saved.doc, etag: saved.etag } : entry ? await reread() : null;
    const result = await exchange(pass, own, mine, server, mergeDeviceDocs, reread);
    await local.saveBase(own, result);
  });
  for (const [path, entry] of pass.listed) {
    const id = deviceIdOf(path);
    if (id === null || path === own) continue;
    const saved = bases.get(path);
    if (saved && sameTag(entry.etag, saved.etag)) continue;
    await item(pass, path, async () => {
      const got = await fetchDoc(pass, path, text => readDeviceDoc(text, id));
      await local.saveBase(path, got);
    });
  }
  for (const path of bases.keys()) {
    if (deviceIdOf(path) !== null && path !== own && !pass.listed.has(path)) await local.saveBase(path, null);
  }
}

/**
 * The reading time of all devices day by day: this device's own log and the other devices'
 * logs as last read from the server (this device's copy on the server is not counted again).
 * @param {{ local: Local, deviceId: string }} options
 * @returns {Promise<Record<string, number>>}
 */
export async function allReadLog({ local, deviceId }) {
  const own = devicePath(deviceId);
  const logs = [await local.readLog()];
  // the devices' documents only: a library's thousands of book documents are not read for this
  for (const [path, saved] of await local.bases('devices/')) {
    if (deviceIdOf(path) !== null && path !== own) logs.push(saved.doc?.readLog);
  }
  return totalReadLog(logs);
}

/**
 * Brings down a book's file (a book that came from elsewhere, on first opening) and stores it.
 * Resolves with the file, or null when the server has none (or the book is unknown); a status
 * that is not a success rejects with an Error whose `reason` says why.
 * @param {{ transport: Transport, local: Local, id: string }} options
 * @returns {Promise<Blob | null>}
 */
export async function fetchBookFile({ transport, local, id }) {
  const saved = await local.base(bookPath(id));
  const file = saved?.doc?.file?.v;
  if (!file) return null;
  const r = await transport.getFile(filePath(file), file.sha256);
  if (r.status === 404) return null;
  if (!ok(r.status) || !r.blob) throw fatal(filePath(file), r.status);
  await local.putBookFile(id, r.blob);
  return r.blob;
}

/**
 * Brings down the file of every book in the library that has none here.
 * @param {{ transport: Transport, local: Local, onProgress?: (p: { done: number, total: number }) => void }} options
 * @returns {Promise<{ downloaded: number, missing: string[] }>} `missing`: ids the server has no file for
 */
export async function downloadAll({ transport, local, onProgress = () => {} }) {
  const wanted = [];
  for (const rec of await local.records()) if (!(await local.bookFile(rec.id))) wanted.push(rec.id);
  let downloaded = 0;
  const missing = [];
  for (const [i, id] of wanted.entries()) {
    if (await fetchBookFile({ transport, local, id })) downloaded++;
    else missing.push(id);
    onProgress({ done: i + 1, total: wanted.length });
  }
  return { downloaded, missing };
}
