// The library in memory: the one list of book records every screen reads and changes in place,
// loaded from the database at start (a large library first from the shelf copy, then completed
// from the records), and the changes that go through the database: adding, saving and removing
// a book. Listeners hear of every change (`onLibrary`): "change" whenever the shelf should be
// drawn again, "remove" (detail: the id) for a book that has left.
import { addBook as storeBook, allBooks, commitSynced, deleteBook, getBook, putBook, repairShelf, replaceBook as storeReplacement, shelfBooks } from './db.js';

/** The whole library in memory: the same record objects every screen changes in place. */
export const books = [];

const events = new EventTarget();

/**
 * Listens to the library: "change" (the list or a record changed; `detail` says why) or
 * "remove" (a book left; `detail` is its id).
 * @param {'change' | 'remove'} type
 * @param {(e: CustomEvent) => void} listener
 */
export function onLibrary(type, listener) {
  events.addEventListener(type, /** @type {EventListener} */ (listener));
}

/**
 * Tells the listeners that records changed in memory (once after a batch of changes, say).
 * @param {string} [reason]
 */
export function libraryChanged(reason = 'change') {
  events.dispatchEvent(new CustomEvent('change', { detail: reason }));
}

/** Books removed in this session (the completion of a large library must not bring them back). */
const removedIds = new Set();

// Up to this many books the shelf waits for the whole records (covers included); a larger
// library is drawn at once from the shelf copy and its covers follow.
const WHOLE_READ_LIMIT = 1500;

/**
 * Reads every record into `books` and tells the listeners (the shelf draws itself). A large
 * library is read from the shelf copy (records without covers) and completed from the records
 * afterwards: covers are filled in, and should the copy disagree with the records, the records
 * win and the copy is written anew.
 * The performance marks "velmora:books-loaded" and "velmora:shelf-drawn" let tests and benchmarks
 * see the moments; "velmora:books-complete" follows when every record is whole.
 * @param {{ wholeReadLimit?: number }} [options]
 */
export async function loadBooks({ wholeReadLimit = WHOLE_READ_LIMIT } = {}) {
  const copy = await shelfBooks().catch(e => {
    console.warn('velmora: the shelf copy could not be read', e);
    return null;
  });
  const whole = !copy || copy.length <= wholeReadLimit;
  const all = whole ? await allBooks() : copy;
  // books imported, opened or removed while the library was being read keep what this session
  // did to them: the objects already in memory stay (the reader may hold one), removed ones stay out
  const known = new Map(books.map(b => [b.id, b]));
  const read = new Set(all.map(b => b.id));
  const merged = all.filter(b => !removedIds.has(b.id)).map(b => known.get(b.id) ?? b);
  for (const b of books) if (!read.has(b.id)) merged.push(b);
  books.length = 0;
  for (const b of merged) books.push(b);
  performance.mark('velmora:books-loaded');
  libraryChanged('load');
  performance.mark('velmora:shelf-drawn');
  if (whole) {
    performance.mark('velmora:books-complete');
    if (copy && !sameBooks(copy, all)) repairShelf().catch(e => console.warn('velmora: the shelf copy could not be written', e));
    return;
  }
  await completeBooks();
}

/**
 * Whether the shelf copy lists the same books as the records.
 * @param {any[]} copy
 * @param {any[]} records
 */
function sameBooks(copy, records) {
  return copy.length === records.length && copy.every((b, i) => b.id === records[i].id);
}

/**
 * Completes the records drawn from the shelf copy: their covers from the records, books the copy
 * lacked added, books it held that are gone taken out. Books added, changed or removed meanwhile
 * keep what this session did to them.
 */
async function completeBooks() {
  const records = await allBooks();
  const byId = new Map(books.map(b => [b.id, b]));
  const seen = new Set();
  let redraw = false;
  let disagrees = false;
  for (const rec of records) {
    seen.add(rec.id);
    const b = byId.get(rec.id);
    if (b) {
      if (!('cover' in b)) {
        b.cover = rec.cover ?? null;
        redraw ||= b.cover instanceof Blob;
      }
    } else if (!removedIds.has(rec.id)) {
      // in the records, not in the copy: never leave a book off the shelf
      books.push(rec);
      redraw = disagrees = true;
    }
  }
  for (const b of [...books]) {
    if ('cover' in b || seen.has(b.id)) continue;
    const stored = await getBook(b.id);
    if (stored) {
      b.cover = stored.cover ?? null;
    } else {
      books.splice(books.indexOf(b), 1);
      disagrees = true;
    }
    redraw = true;
  }
  performance.mark('velmora:books-complete');
  if (redraw) libraryChanged('covers');
  if (disagrees) await repairShelf().catch(e => console.warn('velmora: the shelf copy could not be written', e));
}

/**
 * Removes a book from the library and from memory; the listeners hear "remove", then "change".
 * @param {string} id
 */
export async function removeBook(id) {
  try {
    await deleteBook(id);
  } catch (e) {
    // The record goes first: if it is gone, only the file was left behind (unseen anywhere),
    // and the book has left the library; otherwise nothing changed.
    if ((await getBook(id).catch(() => true)) !== undefined) throw e;
    console.warn('velmora: the removed book left its file behind', e);
  }
  removedIds.add(id);
  const i = books.findIndex(b => b.id === id);
  if (i >= 0) books.splice(i, 1);
  events.dispatchEvent(new CustomEvent('remove', { detail: id }));
  libraryChanged('remove');
}

/**
 * Puts a book in another's place (a bought book in its sample's): writes the new record and the
 * annotations it takes over and removes the old book, in one transaction; then memory follows
 * (the new record replaces the one in `books`) and the listeners hear "remove" and "change".
 * @param {string} oldId
 * @param {any} rec the new book's record, with what it takes over
 * @param {any[]} annotations
 */
export async function replaceBook(oldId, rec, annotations) {
  await storeReplacement(oldId, rec, annotations);
  removedIds.add(oldId);
  const i = books.findIndex(b => b.id === oldId);
  if (i >= 0) books.splice(i, 1);
  const j = books.findIndex(b => b.id === rec.id);
  if (j >= 0) Object.assign(books[j], rec);
  else books.push(rec);
  events.dispatchEvent(new CustomEvent('remove', { detail: oldId }));
  libraryChanged('remove');
}

/**
 * Carries out what a sync pass decided for one book (db.js `commitSynced`, one transaction with
 * the agreed document), then memory follows: a removed book leaves `books` (listeners hear
 * "remove"), a new one joins it, a changed one is changed in place (the reader may hold it). The
 * caller tells the listeners of the whole pass once (`libraryChanged`).
 * @param {string} id
 * @param {{ remove: boolean, create: boolean, set: Record<string, any>, put: any[], del: string[] } | null} change
 * @param {string} path
 * @param {{ doc: any, etag: string | null }} saved
 */
export async function applySynced(id, change, path, saved) {
  const written = await commitSynced(id, change, path, saved);
  if (!change) return;
  const i = books.findIndex(b => b.id === id);
  if (change.remove) {
    removedIds.add(id);
    if (i >= 0) books.splice(i, 1);
    events.dispatchEvent(new CustomEvent('remove', { detail: id }));
  } else if (written) {
    if (i >= 0) Object.assign(books[i], change.set);
    else books.push(written);
  }
}

/**
 * Stores a new book (record and file) and puts its record in the library; the caller tells the
 * listeners once its batch is done (`libraryChanged`).
 * @param {any} rec
 * @param {Blob} blob
 */
export async function addBook(rec, blob) {
  await storeBook(rec, blob);
  books.push(rec);
}

/**
 * Writes a changed record (one of `books`) to the database and tells the listeners, unless
 * `quiet` (the reader's saves of the place while reading, which nothing on screen shows).
 * @param {any} rec
 * @param {{ quiet?: boolean }} [options]
 */
export async function saveBook(rec, { quiet = false } = {}) {
  await putBook(rec);
  if (!quiet) libraryChanged('save');
}
