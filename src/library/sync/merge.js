// The documents the library keeps on the user's sync server, and how two versions of one are
// merged. Every merge here is commutative, associative and idempotent, so devices that have
// seen the same versions hold the same document, whatever the order they saw them in.
//
// A book's document (`library/<book id>.json`) is made of entries `{ "v": value, "t": stamp }`
// (stamps from clock.js): the file's identity, the cover, each synced record field, the reading
// place, each bookcase the book is in and each annotation by id. Of two entries for the same
// thing the one with the later stamp wins; at equal stamps a removal (`v: null`) wins, and
// otherwise the larger value as JSON text, which only settles a tie that cannot happen between
// two devices (their ids are in the stamps).
//
// Removals. Removing an annotation, or taking a book out of a bookcase, writes `v: null` with
// the stamp of the version the removing device last had: the removal covers that version and
// any older one, while a change made elsewhere that the remover had not seen carries a later
// stamp and survives. So a note edited on one computer and deleted on another, each before
// hearing of the other, stays; it goes once deleted by a device that had seen its last edit.
// Removing a book works the same way: `deleted` holds the latest stamp of the document the
// removing device had, and the book counts as removed while no entry is later than that. A
// book removed on one computer is removed on the others, unless another computer had changed
// it (a field, the place, an annotation) in a way the remover had not yet heard of: then the
// book stays everywhere, with everything, and can be removed again. Nothing a user wrote is
// dropped by a removal that never saw it.
//
// Bookcases (`library/_library.json`) follow the same rules: one entry per bookcase id with
// `{ name, order }` or null when removed; `order` (the stamp of its creation) keeps bookcases in
// creation order on every device.
//
// A device's document (`devices/<device id>.json`) is written by that device only: its name,
// when it last wrote the document and its own reading-time log. The reading time in total is
// the sum of every device's own log, so no second of it is counted twice.

/** The format of the documents this version writes; documents of a later format are left alone. */
export const FORMAT = 1;

/**
 * @typedef {{ v: any, t: string }} Entry
 * @typedef {{ sha256: string, ext: string, size: number, name: string }} FileId
 * @typedef {{ sha256: string, ext: string, size: number }} CoverId
 * @typedef {{ cfi: string | null, progress: number, chapter: string | null, at: number }} Place
 * @typedef {{
 *   format: number,
 *   id: string,
 *   file: Entry | null,
 *   cover: Entry | null,
 *   fields: Record<string, Entry>,
 *   place: Entry | null,
 *   shelves: Record<string, Entry>,
 *   annotations: Record<string, Entry>,
 *   deleted: string | null,
 * }} BookDoc
 * @typedef {{ format: number, bookcases: Record<string, Entry> }} LibraryDoc
 * @typedef {{ format: number, id: string, name: string, syncedAt: number, readLog: Record<string, number> }} DeviceDoc
 */

/**
 * A deep copy of a JSON value with object members in code-unit order and undefined members
 * left out, so that equal values give equal JSON text.
 * @param {any} value
 * @returns {any}
 */
export function canonical(value) {
  if (value === undefined || value === null) return null;
  if (Array.isArray(value)) return value.map(canonical);
  if (typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) if (value[k] !== undefined) out[k] = canonical(value[k]);
    return out;
  }
  if (typeof value === 'number' && !Number.isFinite(value)) return null;
  return value;
}

/** @param {any} value */
const textOf = value => JSON.stringify(canonical(value));

/**
 * Whether two JSON values are the same once made canonical (undefined reads as null).
 * @param {any} a
 * @param {any} b
 * @returns {boolean}
 */
export const sameValue = (a, b) => a === b || textOf(a) === textOf(b);

/**
 * The JSON text of a document as stored on the server (canonical member order).
 * @param {any} doc
 * @returns {string}
 */
export const docText = doc => textOf(doc);

/**
 * Whether entry `a` wins over entry `b` (see the module's opening comment).
 * @param {Entry} a
 * @param {Entry} b
 */
function beats(a, b) {
  if (a.t !== b.t) return a.t > b.t;
  if ((a.v === null) !== (b.v === null)) return a.v === null;
  return textOf(a.v) > textOf(b.v);
}

/**
 * The winner of two entries for the same thing (either may be missing).
 * @param {Entry | null | undefined} a
 * @param {Entry | null | undefined} b
 * @returns {Entry | null}
 */
export function pick(a, b) {
  if (!a) return b ?? null;
  if (!b) return a;
  return beats(b, a) ? b : a;
}

/**
 * Entries by key, merged key by key.
 * @param {Record<string, Entry> | undefined} a
 * @param {Record<string, Entry> | undefined} b
 * @returns {Record<string, Entry>}
 */
function pickEach(a = {}, b = {}) {
  /** @type {Record<string, Entry>} */
  const out = {};
  for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) out[k] = pick(a[k], b[k]);
  return out;
}

/** @param {string | null} a @param {string | null} b */
const laterStamp = (a, b) => (a === null ? b : b === null ? a : a > b ? a : b);

/**
 * The latest stamp of a book's entries (removed ones included), or null when it has none.
 * @param {BookDoc} doc
 * @returns {string | null}
 */
export function latestChange(doc) {
  let latest = null;
  const see = e => { if (e) latest = laterStamp(latest, e.t); };
  see(doc.file);
  see(doc.cover);
  see(doc.place);
  for (const map of [doc.fields, doc.shelves, doc.annotations]) for (const k in map) see(map[k]);
  return latest;
}

/**
 * Whether a book is in the library: never removed, or changed after the removal saw it.
 * @param {BookDoc | null} doc
 * @returns {boolean}
 */
export function isLive(doc) {
  if (!doc) return false;
  if (doc.deleted === null) return true;
  const latest = latestChange(doc);
  return latest !== null && latest > doc.deleted;
}

/**
 * An empty book document.
 * @param {string} id
 * @returns {BookDoc}
 */
export const emptyBookDoc = id => ({
  format: FORMAT, id, file: null, cover: null, fields: {}, place: null, shelves: {}, annotations: {}, deleted: null,
});

/**
 * The merge of two versions of a book's document (either may be null).
 * @param {BookDoc | null} a
 * @param {BookDoc | null} b
 * @returns {BookDoc | null}
 */
export function mergeBookDocs(a, b) {
  if (!a || !b) return a ?? b ?? null;
  return {
    format: Math.max(a.format, b.format),
    id: a.id,
    file: pick(a.file, b.file),
    cover: pick(a.cover, b.cover),
    fields: pickEach(a.fields, b.fields),
    place: pick(a.place, b.place),
    shelves: pickEach(a.shelves, b.shelves),
    annotations: pickEach(a.annotations, b.annotations),
    deleted: laterStamp(a.deleted, b.deleted),
  };
}

/**
 * The merge of two versions of the library-wide document (either may be null).
 * @param {LibraryDoc | null} a
 * @param {LibraryDoc | null} b
 * @returns {LibraryDoc | null}
 */
export function mergeLibraryDocs(a, b) {
  if (!a || !b) return a ?? b ?? null;
  return { format: Math.max(a.format, b.format), bookcases: pickEach(a.bookcases, b.bookcases) };
}

/**
 * The bookcases of the library-wide document in creation order: `{ id, name }`.
 * @param {LibraryDoc | null} doc
 * @returns {{ id: string, name: string }[]}
 */
export function bookcasesOf(doc) {
  const live = Object.entries(doc?.bookcases ?? {}).filter(([, e]) => e.v !== null);
  live.sort(([ia, a], [ib, b]) => (a.v.order < b.v.order ? -1 : a.v.order > b.v.order ? 1 : ia < ib ? -1 : ia > ib ? 1 : 0));
  return live.map(([id, e]) => ({ id, name: e.v.name }));
}

/**
 * The merge of two versions of one device's document: the reading log day by day (the larger
 * count of seconds, which only grows), name and time from the later write.
 * @param {DeviceDoc | null} a
 * @param {DeviceDoc | null} b
 * @returns {DeviceDoc | null}
 */
export function mergeDeviceDocs(a, b) {
  if (!a || !b) return a ?? b ?? null;
  const [older, newer] = a.syncedAt > b.syncedAt || (a.syncedAt === b.syncedAt && a.name > b.name) ? [b, a] : [a, b];
  const readLog = { ...older.readLog };
  for (const [day, s] of Object.entries(newer.readLog)) readLog[day] = Math.max(readLog[day] ?? 0, s);
  return { format: Math.max(a.format, b.format), id: a.id, name: newer.name, syncedAt: newer.syncedAt, readLog };
}

/**
 * The reading time of every device together, day by day (`YYYY-MM-DD` → seconds).
 * @param {Array<Record<string, number> | null | undefined>} logs each device's own log, once
 * @returns {Record<string, number>}
 */
export function totalReadLog(logs) {
  /** @type {Record<string, number>} */
  const out = {};
  for (const log of logs) {
    for (const [day, s] of Object.entries(log ?? {})) if (Number.isFinite(s)) out[day] = (out[day] ?? 0) + s;
  }
  return out;
}

// ---- reading documents from the server ----

const STAMP_RE = /^\d{13}-[0-9a-z]{4}-.+$/;
const SHA_RE = /^[0-9a-f]{64}$/;
const isObject = v => v !== null && typeof v === 'object' && !Array.isArray(v);

/**
 * A well-formed entry, or null: a stamp and a value that `valid` accepts.
 * @param {any} e
 * @param {(v: any) => boolean} valid
 * @returns {Entry | null}
 */
function entry(e, valid) {
  if (!isObject(e) || typeof e.t !== 'string' || !STAMP_RE.test(e.t)) return null;
  const v = e.v === undefined ? null : e.v;
  return valid(v) ? { v: canonical(v), t: e.t } : null;
}

/**
 * The well-formed entries of a map.
 * @param {any} map
 * @param {(v: any) => boolean} valid
 * @returns {Record<string, Entry>}
 */
function entries(map, valid) {
  /** @type {Record<string, Entry>} */
  const out = {};
  if (isObject(map)) for (const [k, e] of Object.entries(map)) { const ok = entry(e, valid); if (ok) out[k] = ok; }
  return out;
}

const anyValue = () => true;
const objectOrNull = v => v === null || isObject(v);
const fileValue = v => isObject(v) && typeof v.sha256 === 'string' && SHA_RE.test(v.sha256) && typeof v.ext === 'string';
const coverValue = v => v === null || fileValue(v);
const memberValue = v => v === null || v === true;
const bookcaseValue = v => v === null || (isObject(v) && typeof v.name === 'string' && typeof v.order === 'string');

/**
 * Reads a document's JSON text. Throws a SyntaxError for text that is not JSON.
 * @param {string} text
 * @returns {any}
 */
const parse = text => JSON.parse(text);

/**
 * A book's document from its stored text: malformed entries are dropped, a document that is not
 * one at all reads as null. A document of a later format keeps its `format` so the caller can
 * leave it alone.
 * @param {string} text
 * @param {string} id the book id its name says
 * @returns {BookDoc | null}
 */
export function readBookDoc(text, id) {
  const raw = parse(text);
  if (!isObject(raw) || typeof raw.format !== 'number') return null;
  return {
    format: raw.format,
    id,
    file: entry(raw.file, fileValue),
    cover: entry(raw.cover, coverValue),
    fields: entries(raw.fields, anyValue),
    place: entry(raw.place, objectOrNull),
    shelves: entries(raw.shelves, memberValue),
    annotations: entries(raw.annotations, objectOrNull),
    deleted: typeof raw.deleted === 'string' && STAMP_RE.test(raw.deleted) ? raw.deleted : null,
  };
}

/**
 * The library-wide document from its stored text (null when it is not one).
 * @param {string} text
 * @returns {LibraryDoc | null}
 */
export function readLibraryDoc(text) {
  const raw = parse(text);
  if (!isObject(raw) || typeof raw.format !== 'number') return null;
  return { format: raw.format, bookcases: entries(raw.bookcases, bookcaseValue) };
}

/**
 * A device's document from its stored text (null when it is not one).
 * @param {string} text
 * @param {string} id the device id its name says
 * @returns {DeviceDoc | null}
 */
export function readDeviceDoc(text, id) {
  const raw = parse(text);
  if (!isObject(raw) || typeof raw.format !== 'number') return null;
  /** @type {Record<string, number>} */
  const readLog = {};
  if (isObject(raw.readLog)) {
    for (const [day, s] of Object.entries(raw.readLog)) if (typeof s === 'number' && Number.isFinite(s) && s >= 0) readLog[day] = s;
  }
  return {
    format: raw.format,
    id,
    name: typeof raw.name === 'string' ? raw.name : '',
    syncedAt: typeof raw.syncedAt === 'number' ? raw.syncedAt : 0,
    readLog,
  };
}
