// Between the library on this device and the documents on the sync server: where each document
// lives, which members of a book record travel, the document this device would write (its last
// agreed document with the local changes stamped in) and what a merged document asks of the
// local library.
//
// Changes are found by comparing: for every document the device keeps the version it last agreed
// with the server (the "base"). At each sync the local state is compared with the base, and what
// differs is stamped anew; the base moves only once the merged document is on the server and
// in the local library. A sync cut short anywhere thus simply finds the same differences on the
// next run, with no queue of changes to keep.
//
// What travels of a book: the fields in FIELDS (what the user edits, the reading status and the
// store's marks), the place (cfi, progress, chapter and the moment it was read, `lastReadAt`),
// the bookcases it is in (one entry per bookcase, so adding a book to two bookcases on two
// devices keeps both), its annotations, the file's identity (SHA-256, extension, size, name,
// fixed when the book is first sent) and its cover (sent once with the book, as a file beside
// the document). Anything else in the record stays on the device. The place is stamped with the
// moment it was read, so the place read last wins, not the one synced last.

import { FORMAT, emptyBookDoc, isLive, latestChange, sameValue, bookcasesOf, canonical } from './merge.js';
import { stampTime } from './clock.js';

/** @typedef {import('./merge.js').BookDoc} BookDoc */
/** @typedef {import('./merge.js').LibraryDoc} LibraryDoc */
/** @typedef {import('./merge.js').DeviceDoc} DeviceDoc */
/** @typedef {import('./merge.js').Entry} Entry */
/** @typedef {import('./merge.js').FileId} FileId */
/** @typedef {import('./merge.js').CoverId} CoverId */
/** @typedef {import('./merge.js').Place} Place */
/** @typedef {import('./clock.js').Clock} Clock */

/** The record fields that travel, each as its own entry. */
export const FIELDS = Object.freeze([
  'title', 'author', 'translator', 'publisher', 'language', 'isbn', 'category', 'tags',
  'series', 'seriesNo', 'source', 'status', 'storeId', 'sample', 'addedAt',
]);
const FIELD_SET = new Set(FIELDS);

/** The library-wide document (bookcases): in the book documents' folder, a name no book id has. */
export const LIBRARY_PATH = 'library/_library.json';

/**
 * An id as a file name: percent-encoded, dots and a leading underscore too, so that it never
 * looks like a cover's name or the library document's.
 * @param {string} id
 */
const nameOf = id => encodeURIComponent(id).replace(/\./g, '%2E').replace(/^_/, '%5F');

/** @param {string} id */
export const bookPath = id => `library/${nameOf(id)}.json`;

/** @param {string} id @param {string} ext */
export const coverPath = (id, ext) => `library/${nameOf(id)}.cover.${ext}`;

/** @param {FileId} file */
export const filePath = file => `books/${file.sha256}.${file.ext}`;

/** @param {string} id */
export const devicePath = id => `devices/${nameOf(id)}.json`;

/**
 * The book id of a book document's path (`library/<id>.json`), or null for any other path.
 * @param {string} path
 * @returns {string | null}
 */
export function bookIdOf(path) {
  const m = /^library\/([^/._][^/.]*)\.json$/.exec(path);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}

/**
 * The device id of a device document's path (`devices/<id>.json`), or null.
 * @param {string} path
 * @returns {string | null}
 */
export function deviceIdOf(path) {
  const m = /^devices\/([^/.]+)\.json$/.exec(path);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return null;
  }
}

// ---- identities of files ----

/**
 * The SHA-256 of a blob's bytes, in lower-case hex.
 * @param {Blob} blob
 * @returns {Promise<string>}
 */
export async function sha256Hex(blob) {
  const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return Array.from(new Uint8Array(digest), b => b.toString(16).padStart(2, '0')).join('');
}

/** @param {unknown} ext */
const cleanExt = ext => (typeof ext === 'string' && /^[a-z0-9]{1,10}$/.test(ext.toLowerCase()) ? ext.toLowerCase() : '');

/**
 * The identity of a book's file: its hash, extension (the record's format, else the name's),
 * size and name.
 * @param {any} rec
 * @param {Blob} blob
 * @returns {Promise<FileId>}
 */
export async function fileIdentity(rec, blob) {
  const name = typeof rec.fileName === 'string' && rec.fileName ? rec.fileName : `${rec.id}`;
  const dot = name.lastIndexOf('.');
  const ext = cleanExt(rec.format) || cleanExt(dot > 0 ? name.slice(dot + 1) : '') || 'bin';
  return { sha256: await sha256Hex(blob), ext, size: blob.size, name };
}

const IMAGE_EXT = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/gif': 'gif', 'image/webp': 'webp', 'image/avif': 'avif', 'image/svg+xml': 'svg', 'image/bmp': 'bmp' };

/**
 * The identity of a cover picture (null for none): hash, extension from its type, size.
 * @param {Blob | null | undefined} blob
 * @returns {Promise<CoverId | null>}
 */
export async function coverIdentity(blob) {
  if (!blob) return null;
  return { sha256: await sha256Hex(blob), ext: IMAGE_EXT[blob.type] ?? 'img', size: blob.size };
}

// ---- from the local library to a document ----

/**
 * The place of a record, or null for a book never opened.
 * @param {any} rec
 * @returns {Place | null}
 */
export function placeOf(rec) {
  const cfi = typeof rec?.cfi === 'string' && rec.cfi ? rec.cfi : null;
  const progress = Number(rec?.progress) || 0;
  const chapter = typeof rec?.chapter === 'string' && rec.chapter ? rec.chapter : null;
  const at = Number(rec?.lastReadAt) || 0;
  if (cfi === null && !progress && chapter === null && !at) return null;
  return { cfi, progress, chapter, at };
}

/**
 * An annotation as its document entry keeps it: without its id and book id (the entry's key and
 * the document's).
 * @param {any} a
 */
function annotationValue(a) {
  const { id: _id, bookId: _book, ...rest } = a;
  return canonical(rest);
}

/** @param {unknown} v */
const shelfIds = v => (Array.isArray(v) ? v.filter(x => typeof x === 'string') : []);

/**
 * The document this device would write for a book: its base with every local difference stamped
 * anew. A book whose record is gone while its base still counts it as in the library gets the
 * removal, covering everything the base holds. `extra` gives the identities of the file and cover
 * for a book the server has not had yet.
 * @param {BookDoc | null} base the last document agreed with the server, if any
 * @param {any} rec the local record, or null/undefined when the book is not (or no longer) here
 * @param {any[]} annotations the book's local annotations
 * @param {Clock} clock
 * @param {{ file?: FileId, cover?: CoverId | null }} [extra]
 * @returns {{ doc: BookDoc | null, changed: boolean }}
 */
export function localDoc(base, rec, annotations, clock, extra = {}) {
  if (!rec) {
    if (!base || !isLive(base)) return { doc: base, changed: false };
    return { doc: { ...structuredClone(base), deleted: latestChange(base) }, changed: true };
  }
  const doc = base ? structuredClone(base) : emptyBookDoc(rec.id);
  let changed = false;
  /** A stamp for a change to an entry: after the entry's own, whatever the clock had kept. */
  const after = (/** @type {Entry | null | undefined} */ prev) => {
    if (prev) clock.receive(prev.t);
    changed = true;
    return clock.tick();
  };

  if (!doc.file && extra.file) doc.file = { v: canonical(extra.file), t: after(null) };
  if (!doc.cover && extra.cover !== undefined) doc.cover = { v: canonical(extra.cover), t: after(null) };

  for (const k of FIELDS) {
    const v = canonical(rec[k]);
    const e = doc.fields[k];
    if (e ? !sameValue(e.v, v) : v !== null) doc.fields[k] = { v, t: after(e) };
  }

  const inShelves = new Set(shelfIds(rec.shelves));
  for (const id of inShelves) {
    const e = doc.shelves[id];
    if (e?.v !== true) doc.shelves[id] = { v: true, t: after(e) };
  }
  for (const [id, e] of Object.entries(doc.shelves)) {
    if (e.v === true && !inShelves.has(id)) { doc.shelves[id] = { v: null, t: e.t }; changed = true; }
  }

  const place = placeOf(rec);
  if (!sameValue(place, doc.place?.v ?? null)) {
    // stamped with the moment it was read (a place without one takes the clock's next stamp)
    doc.place = { v: place, t: place?.at ? clock.at(place.at) : after(doc.place) };
    changed = true;
  }

  const local = new Map(annotations.map(a => [a.id, annotationValue(a)]));
  for (const [id, v] of local) {
    const e = doc.annotations[id];
    if (!e || !sameValue(e.v, v)) doc.annotations[id] = { v, t: after(e) };
  }
  for (const [id, e] of Object.entries(doc.annotations)) {
    if (e.v !== null && !local.has(id)) { doc.annotations[id] = { v: null, t: e.t }; changed = true; }
  }
  return { doc, changed };
}

// ---- from a document to the local library ----

/**
 * What a merged document asks of the local library for one book.
 * - `remove`: the book was removed elsewhere; remove it here (record, annotations, file). A book
 *   open in the reader is not removed: the next sync after it closed removes it.
 * - `create`: the book is new here; `set` holds the whole record (without a cover).
 * - `set`: record members to write (only those that differ from the record given).
 * - `put`, `del`: annotations to write (whole, with id and bookId) and ids to delete.
 * - `offer`: for a book open in the reader, a place read later elsewhere, not applied: the app
 *   asks before moving there.
 * @typedef {{ remove: boolean, create: boolean, set: Record<string, any>, put: any[], del: string[], offer: Place | null }} BookChange
 */

/**
 * Whether a change asks for nothing.
 * @param {BookChange} change
 */
export const isEmptyChange = change => !change.remove && !change.create && !Object.keys(change.set).length
  && !change.put.length && !change.del.length && !change.offer;

/**
 * The bookcase ids a document puts the book in, in the order of `before` for those it already
 * was in and then the others.
 * @param {BookDoc} doc
 * @param {string[]} before
 */
function membersOf(doc, before = []) {
  const now = Object.keys(doc.shelves).filter(id => doc.shelves[id].v === true);
  const kept = before.filter(id => now.includes(id));
  return [...kept, ...now.filter(id => !kept.includes(id)).sort()];
}

/**
 * The place of a document if it was read elsewhere later than the record's and is somewhere
 * else, or null. The app asks about it ("在另一台電腦讀到〈第十二章〉，要跳過去嗎？").
 * @param {any} rec
 * @param {BookDoc | null} doc
 * @returns {Place | null}
 */
export function newerPlace(rec, doc) {
  const p = doc?.place?.v;
  if (!p || !isLive(doc)) return null;
  if ((p.cfi ?? null) === placeOf(rec)?.cfi) return null;
  const when = p.at || stampTime(doc.place.t);
  return when > (Number(rec?.lastReadAt) || 0) ? p : null;
}

/**
 * What to write locally so that a book is as a merged document says. The place of a book open
 * in the reader is never moved (a later one comes back as `offer`), nor is the book removed.
 * @param {BookDoc | null} doc
 * @param {any} rec the local record, or null/undefined when the book is not here
 * @param {any[]} annotations the book's local annotations
 * @param {{ open?: boolean }} [options] whether the book is open in the reader
 * @returns {BookChange}
 */
export function applyDoc(doc, rec, annotations = [], { open = false } = {}) {
  /** @type {BookChange} */
  const change = { remove: false, create: false, set: {}, put: [], del: [], offer: null };
  if (!doc) return change;
  if (!isLive(doc)) {
    // a book open in the reader stays until closed (reading on there brings it back everywhere)
    change.remove = !!rec && !open;
    return change;
  }
  const set = change.set;
  const local = new Map((rec ? annotations : []).map(a => [a.id, annotationValue(a)]));
  for (const [id, e] of Object.entries(doc.annotations)) {
    if (e.v === null) {
      if (local.has(id)) change.del.push(id);
    } else if (!local.has(id) || !sameValue(local.get(id), e.v)) {
      change.put.push({ ...structuredClone(e.v), id, bookId: doc.id });
    }
  }

  if (!rec) {
    change.create = true;
    set.id = doc.id;
    if (doc.file) {
      set.fileName = doc.file.v.name;
      set.format = doc.file.v.ext;
    }
    for (const [k, e] of Object.entries(doc.fields)) if (FIELD_SET.has(k)) set[k] = structuredClone(e.v);
    set.shelves = membersOf(doc);
    const p = doc.place?.v;
    set.cfi = p?.cfi ?? null;
    set.progress = p?.progress ?? 0;
    if (p?.chapter) set.chapter = p.chapter;
    set.lastReadAt = p?.at ?? 0;
    return change;
  }

  for (const [k, e] of Object.entries(doc.fields)) {
    if (FIELD_SET.has(k) && !sameValue(rec[k], e.v)) set[k] = structuredClone(e.v);
  }
  const before = shelfIds(rec.shelves);
  const members = membersOf(doc, before);
  if (members.length !== before.length || members.some(id => !before.includes(id))) set.shelves = members;

  const p = doc.place?.v ?? null;
  if (p && !sameValue(p, placeOf(rec))) {
    if (open) {
      change.offer = newerPlace(rec, doc);
    } else {
      set.cfi = p.cfi;
      set.progress = p.progress;
      set.chapter = p.chapter ?? '';
      set.lastReadAt = p.at;
    }
  }
  return change;
}

// ---- the library-wide document ----

/**
 * The library-wide document this device would write: its base with the local bookcases' changes.
 * @param {LibraryDoc | null} base
 * @param {{ id: string, name: string }[]} bookcases the local list
 * @param {Clock} clock
 * @returns {{ doc: LibraryDoc, changed: boolean }}
 */
export function localLibraryDoc(base, bookcases, clock) {
  const doc = base ? structuredClone(base) : { format: FORMAT, bookcases: {} };
  let changed = !base;
  const here = new Set();
  for (const bc of bookcases) {
    here.add(bc.id);
    const e = doc.bookcases[bc.id];
    if (e?.v && e.v.name === bc.name) continue;
    if (e) clock.receive(e.t);
    const t = clock.tick();
    doc.bookcases[bc.id] = { v: { name: bc.name, order: e?.v?.order ?? t }, t };
    changed = true;
  }
  for (const [id, e] of Object.entries(doc.bookcases)) {
    if (e.v !== null && !here.has(id)) { doc.bookcases[id] = { v: null, t: e.t }; changed = true; }
  }
  return { doc, changed };
}

/**
 * The local bookcase list a merged library document asks for, or null when the local one is it.
 * @param {LibraryDoc | null} doc
 * @param {{ id: string, name: string }[]} bookcases the local list
 * @returns {{ id: string, name: string }[] | null}
 */
export function applyLibraryDoc(doc, bookcases) {
  const list = bookcasesOf(doc);
  const same = list.length === bookcases.length && list.every((bc, i) => bc.id === bookcases[i].id && bc.name === bookcases[i].name);
  return same ? null : list;
}

// ---- this device's document ----

/**
 * This device's document with its current name and reading log; unchanged (the base itself)
 * when neither differs from the base.
 * @param {DeviceDoc | null} base
 * @param {{ id: string, name: string, readLog: Record<string, number> }} device
 * @param {number} now the time of writing, in milliseconds
 * @returns {{ doc: DeviceDoc, changed: boolean }}
 */
export function localDeviceDoc(base, { id, name, readLog }, now) {
  /** @type {Record<string, number>} */
  const log = {};
  for (const [day, s] of Object.entries(readLog ?? {})) if (typeof s === 'number' && Number.isFinite(s) && s > 0) log[day] = s;
  if (base && base.name === name && sameValue(base.readLog, log)) return { doc: base, changed: false };
  return { doc: { format: FORMAT, id, name, syncedAt: now, readLog: log }, changed: true };
}
