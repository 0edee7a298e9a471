// The library store: book records and their files in the IndexedDB database "velmora", the
// reader's highlights, notes and bookmarks (`annotations`, by book), a copy of the records
// without their covers kept in a few grouped values for a fast start (`shelf`), and the small
// settings kept as JSON in localStorage (LocalSettings, exported as `store`).

const DB_NAME = 'velmora';
// 1: books and files. 2: adds the annotations store. 3: adds the shelf copy, filled from the
// records by the upgrade. 4: adds the sync store. Upgrades only create what is missing, so every
// book, file and setting of an older profile stays as it was.
const DB_VERSION = 4;
const STORES = ['books', 'files'];
const ANNOTATIONS = 'annotations';
const BY_BOOK = 'bookId';
// Reading thousands of records one by one is slow in the web view's database (seconds at ten
// thousand books), reading a few large values is not: every record, without its cover, is also
// kept in one of SHELF_GROUPS values of the `shelf` store, written in the same transaction as the
// record itself, so the two never disagree.
const SHELF = 'shelf';
const SHELF_GROUPS = 64;
// What this device last agreed with the sync server, by server path: `{ path, doc, etag }`.
const SYNC = 'sync';

/**
 * The shelf group a book id belongs to (FNV-1a over the id's code units).
 * @param {string} id
 */
function groupOf(id) {
  let h = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193);
  return (h >>> 0) % SHELF_GROUPS;
}

/**
 * A record as the shelf copy keeps it: everything but the cover picture, which stays in the
 * record (pictures would be copied again on every write of the group).
 * @param {any} rec
 */
function withoutCover(rec) {
  const { cover: _cover, ...rest } = rec;
  return rest;
}

/**
 * Within a transaction over the shelf store: puts a record's copy into its group, or takes it
 * out when `rec` is null.
 * @param {IDBTransaction} tx
 * @param {string} id
 * @param {any} rec
 */
function updateShelf(tx, id, rec) {
  const shelf = tx.objectStore(SHELF);
  const key = groupOf(id);
  shelf.get(key).onsuccess = e => {
    const group = /** @type {IDBRequest} */ (e.target).result ?? { id: key, books: [] };
    const i = group.books.findIndex(b => b.id === id);
    if (rec) {
      if (i >= 0) group.books[i] = withoutCover(rec);
      else group.books.push(withoutCover(rec));
    } else if (i >= 0) {
      group.books.splice(i, 1);
    }
    shelf.put(group);
  };
}

/**
 * Within a transaction over the books and shelf stores: writes the shelf copy anew from every
 * record.
 * @param {IDBTransaction} tx
 */
function rebuildShelf(tx) {
  tx.objectStore('books').getAll().onsuccess = e => {
    const shelf = tx.objectStore(SHELF);
    /** @type {any[][]} */
    const groups = Array.from({ length: SHELF_GROUPS }, () => []);
    for (const rec of /** @type {IDBRequest} */ (e.target).result) groups[groupOf(rec.id)].push(withoutCover(rec));
    shelf.clear();
    groups.forEach((list, key) => { if (list.length) shelf.put({ id: key, books: list }); });
  };
}

/** @type {Promise<IDBDatabase> | null} */
let opening = null;

/**
 * The open connection, opened on first use and kept for the life of the page. A database that
 * cannot be opened stays a rejected promise, so every later operation fails the same way.
 * @returns {Promise<IDBDatabase>}
 */
function db() {
  opening ??= new Promise((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, DB_VERSION);
    req.onupgradeneeded = () => {
      const conn = req.result;
      for (const name of STORES) {
        if (!conn.objectStoreNames.contains(name)) conn.createObjectStore(name, { keyPath: 'id' });
      }
      if (!conn.objectStoreNames.contains(ANNOTATIONS)) {
        conn.createObjectStore(ANNOTATIONS, { keyPath: 'id' }).createIndex(BY_BOOK, BY_BOOK);
      }
      if (!conn.objectStoreNames.contains(SHELF)) {
        conn.createObjectStore(SHELF, { keyPath: 'id' });
        rebuildShelf(/** @type {IDBTransaction} */ (req.transaction));
      }
      if (!conn.objectStoreNames.contains(SYNC)) conn.createObjectStore(SYNC, { keyPath: 'path' });
    };
    req.onsuccess = () => {
      const conn = req.result;
      // a newer page asking to upgrade gets the database instead of waiting on this one
      conn.onversionchange = () => conn.close();
      resolve(conn);
    };
    req.onerror = () => reject(req.error);
    req.onblocked = () => console.warn('velmora: database upgrade is waiting for another page');
  });
  return opening;
}

/**
 * Runs one request in its own transaction on one object store and resolves with the request's
 * result only when the transaction has committed; rejects with the transaction's error.
 * @param {string} storeName
 * @param {IDBTransactionMode} mode
 * @param {(s: IDBObjectStore) => IDBRequest} issue
 * @returns {Promise<any>}
 */
async function run(storeName, mode, issue) {
  const conn = await db();
  return new Promise((resolve, reject) => {
    const tx = conn.transaction(storeName, mode);
    const req = issue(tx.objectStore(storeName));
    tx.oncomplete = () => resolve(req.result);
    const fail = () => reject(tx.error ?? req.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
  });
}

/**
 * Every book record, in key order.
 * @returns {Promise<any[]>}
 */
export const allBooks = () => run('books', 'readonly', s => s.getAll());

/**
 * Every book record as the shelf copy keeps it (without `cover`), in key order: the same books
 * as `allBooks`, read in a fraction of its time in a large library.
 * @returns {Promise<any[]>}
 */
export async function shelfBooks() {
  const groups = await run(SHELF, 'readonly', s => s.getAll());
  return groups.flatMap(g => g.books).sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/**
 * Writes the shelf copy anew from the records (should it ever be found to disagree with them).
 * @returns {Promise<void>}
 */
export async function repairShelf() {
  const conn = await db();
  await new Promise((resolve, reject) => {
    const tx = conn.transaction(['books', SHELF], 'readwrite');
    rebuildShelf(tx);
    tx.oncomplete = () => resolve(undefined);
    const fail = () => reject(tx.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
  });
}

/**
 * One book record, or undefined.
 * @param {string} id
 * @returns {Promise<any>}
 */
export const getBook = id => run('books', 'readonly', s => s.get(id));

/**
 * Inserts or replaces a book record (and its shelf copy); resolves with its id once written. A
 * record without a `cover` property (read from the shelf copy) keeps the stored record's cover.
 * @param {{ id: string }} rec
 * @returns {Promise<string>}
 */
export async function putBook(rec) {
  const conn = await db();
  return new Promise((resolve, reject) => {
    const tx = conn.transaction(['books', SHELF], 'readwrite');
    /** @type {unknown} */
    let refused = null;
    tx.oncomplete = () => resolve(rec.id);
    const fail = () => reject(refused ?? tx.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
    const books = tx.objectStore('books');
    /** @param {() => void} write */
    const attempt = write => {
      try {
        write();
      } catch (e) {
        // a request refused at once (no key, a value that cannot be stored): nothing is written
        refused = e;
        tx.abort();
      }
    };
    attempt(() => {
      if ('cover' in rec) {
        books.put(rec);
        updateShelf(tx, rec.id, rec);
        return;
      }
      books.get(rec.id).onsuccess = e => attempt(() => {
        const stored = /** @type {IDBRequest} */ (e.target).result;
        books.put(stored && 'cover' in stored ? { ...rec, cover: stored.cover } : rec);
        updateShelf(tx, rec.id, rec);
      });
    });
  });
}

/**
 * The stored file of a book, or undefined when there is none.
 * @param {string} id
 * @returns {Promise<Blob | undefined>}
 */
export const getFile = id => run('files', 'readonly', s => s.get(id)).then(r => r?.blob);

/**
 * Inserts or replaces the stored file of a book.
 * @param {string} id
 * @param {Blob} blob
 * @returns {Promise<void>}
 */
export const putFile = (id, blob) => run('files', 'readwrite', s => s.put({ id, blob })).then(() => {});

/**
 * Stores a new book: its file and its record in one transaction, so that after a failure or a
 * crash at any moment there is either both or neither (never a card without its file).
 * @param {{ id: string }} rec
 * @param {Blob} blob
 * @returns {Promise<void>}
 */
export async function addBook(rec, blob) {
  const conn = await db();
  return new Promise((resolve, reject) => {
    const tx = conn.transaction(['files', 'books', SHELF], 'readwrite', { durability: 'strict' });
    tx.oncomplete = () => resolve();
    const fail = () => reject(tx.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
    try {
      tx.objectStore('files').put({ id: rec.id, blob });
      tx.objectStore('books').put(rec);
      updateShelf(tx, rec.id, rec);
    } catch (e) {
      // a request refused at once: take back what the transaction already holds
      tx.onabort = null;
      tx.abort();
      reject(e);
    }
  });
}

/**
 * Deletes a book: its record with its annotations (one transaction), then (in a second
 * transaction) its file. Unknown ids resolve.
 * @param {string} id
 * @returns {Promise<void>}
 */
export async function deleteBook(id) {
  const conn = await db();
  await new Promise((resolve, reject) => {
    const tx = conn.transaction(['books', ANNOTATIONS, SHELF], 'readwrite');
    tx.objectStore('books').delete(id);
    updateShelf(tx, id, null);
    tx.objectStore(ANNOTATIONS).index(BY_BOOK).openKeyCursor(IDBKeyRange.only(id)).onsuccess = e => {
      const cursor = /** @type {IDBCursor | null} */ (/** @type {IDBRequest} */ (e.target).result);
      if (!cursor) return;
      tx.objectStore(ANNOTATIONS).delete(cursor.primaryKey);
      cursor.continue();
    };
    tx.oncomplete = () => resolve(undefined);
    const fail = () => reject(tx.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
  });
  await run('files', 'readwrite', s => s.delete(id));
}

/**
 * Puts one book in another's place in a single transaction: writes `rec` (keeping its stored
 * cover when it carries none) and `annotations` (now the new book's), and deletes the old book's
 * record, file and every annotation of it not among them. A crash at any moment leaves either
 * the old book with its annotations or the new one with them.
 * @param {string} oldId
 * @param {{ id: string }} rec
 * @param {{ id: string, bookId: string }[]} annotations
 * @returns {Promise<void>}
 */
export async function replaceBook(oldId, rec, annotations) {
  const conn = await db();
  return new Promise((resolve, reject) => {
    const tx = conn.transaction(['books', 'files', ANNOTATIONS, SHELF], 'readwrite', { durability: 'strict' });
    tx.oncomplete = () => resolve();
    const fail = () => reject(tx.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
    try {
      const books = tx.objectStore('books');
      const notes = tx.objectStore(ANNOTATIONS);
      books.get(rec.id).onsuccess = e => {
        const stored = /** @type {IDBRequest} */ (e.target).result;
        books.put(!('cover' in rec) && stored && 'cover' in stored ? { ...rec, cover: stored.cover } : rec);
      };
      updateShelf(tx, rec.id, rec);
      const kept = new Set(annotations.map(a => a.id));
      for (const a of annotations) notes.put(a);
      notes.index(BY_BOOK).openKeyCursor(IDBKeyRange.only(oldId)).onsuccess = e => {
        const cursor = /** @type {IDBCursor | null} */ (/** @type {IDBRequest} */ (e.target).result);
        if (!cursor) return;
        if (!kept.has(/** @type {string} */ (cursor.primaryKey))) notes.delete(cursor.primaryKey);
        cursor.continue();
      };
      books.delete(oldId);
      updateShelf(tx, oldId, null);
      tx.objectStore('files').delete(oldId);
    } catch (e) {
      // a request refused at once (a value that cannot be stored): nothing is written
      tx.onabort = null;
      tx.abort();
      reject(e);
    }
  });
}

/**
 * The highlights, notes and bookmarks of one book, in no particular order.
 * @param {string} bookId
 * @returns {Promise<any[]>}
 */
export const annotationsOf = bookId => run(ANNOTATIONS, 'readonly', s => s.index(BY_BOOK).getAll(IDBKeyRange.only(bookId)));

/**
 * Inserts or replaces an annotation (`{ id, bookId, ... }`); resolves once written.
 * @param {{ id: string, bookId: string }} annotation
 * @returns {Promise<string>}
 */
export const putAnnotation = annotation => run(ANNOTATIONS, 'readwrite', s => s.put(annotation));

/**
 * Deletes one annotation; an unknown id resolves.
 * @param {string} id
 * @returns {Promise<void>}
 */
export const removeAnnotation = id => run(ANNOTATIONS, 'readwrite', s => s.delete(id)).then(() => {});

/**
 * Every annotation of every book.
 * @returns {Promise<any[]>}
 */
export const allAnnotations = () => run(ANNOTATIONS, 'readonly', s => s.getAll());

/**
 * Every document this device last agreed with the sync server: `{ path, doc, etag }`; with
 * `prefix`, only those whose path starts with it (read by key range, the others untouched).
 * @param {string} [prefix]
 * @returns {Promise<{ path: string, doc: any, etag: string | null }[]>}
 */
export const syncBases = prefix =>
  run(SYNC, 'readonly', s => s.getAll(prefix ? IDBKeyRange.bound(prefix, `${prefix}\uffff`) : undefined));

/**
 * One agreed document, or undefined.
 * @param {string} path
 * @returns {Promise<{ path: string, doc: any, etag: string | null } | undefined>}
 */
export const syncBase = path => run(SYNC, 'readonly', s => s.get(path));

/**
 * Keeps (or, with null, forgets) the agreed document of a server path.
 * @param {string} path
 * @param {{ doc: any, etag: string | null } | null} saved
 * @returns {Promise<void>}
 */
export const saveSyncBase = (path, saved) =>
  run(SYNC, 'readwrite', s => (saved ? s.put({ path, doc: saved.doc, etag: saved.etag }) : s.delete(path))).then(() => {});

/**
 * Forgets everything agreed with a sync server (another server or folder is a new start).
 * @returns {Promise<void>}
 */
export const clearSyncBases = () => run(SYNC, 'readwrite', s => s.clear()).then(() => {});

/**
 * What a sync pass does to one book, in one transaction with the agreed document: removes the
 * book (record, file, annotations), or creates or changes its record (`set`, a cover Blob among
 * it), puts and deletes annotations, and keeps `saved` as the agreed document of `path`. Resolves
 * with the record as written (null when removed or untouched).
 * @param {string} id
 * @param {{ remove: boolean, create: boolean, set: Record<string, any>, put: any[], del: string[] } | null} change
 * @param {string} path
 * @param {{ doc: any, etag: string | null }} saved
 * @returns {Promise<any>}
 */
export async function commitSynced(id, change, path, saved) {
  const conn = await db();
  return new Promise((resolve, reject) => {
    const tx = conn.transaction(['books', 'files', ANNOTATIONS, SHELF, SYNC], 'readwrite', { durability: 'strict' });
    /** @type {any} */
    let written = null;
    tx.oncomplete = () => resolve(written);
    const fail = () => reject(tx.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
    try {
      tx.objectStore(SYNC).put({ path, doc: saved.doc, etag: saved.etag });
      if (!change) return;
      const books = tx.objectStore('books');
      const notes = tx.objectStore(ANNOTATIONS);
      if (change.remove) {
        books.delete(id);
        updateShelf(tx, id, null);
        tx.objectStore('files').delete(id);
        notes.index(BY_BOOK).openKeyCursor(IDBKeyRange.only(id)).onsuccess = e => {
          const cursor = /** @type {IDBCursor | null} */ (/** @type {IDBRequest} */ (e.target).result);
          if (!cursor) return;
          notes.delete(cursor.primaryKey);
          cursor.continue();
        };
        return;
      }
      for (const a of change.put) notes.put(a);
      for (const key of change.del) notes.delete(key);
      if (!change.create && !Object.keys(change.set).length) return;
      books.get(id).onsuccess = e => {
        const stored = /** @type {IDBRequest} */ (e.target).result;
        if (!stored && !change.create) return;
        written = { ...(change.create ? { cover: null } : stored), ...change.set, id };
        books.put(written);
        updateShelf(tx, id, written);
      };
    } catch (e) {
      tx.onabort = null;
      tx.abort();
      reject(e);
    }
  });
}

/** Asks for storage that is not evicted under pressure; the answer does not matter. */
export function persist() {
  try {
    navigator.storage?.persist?.().catch(() => {});
  } catch {
    // not offered here: nothing to do
  }
}

/** LocalSettings: JSON values in localStorage; reading never fails, failed writes are dropped. */
export const store = {
  /**
   * @template T
   * @param {string} key
   * @param {T} fallback given when the key is absent or unreadable
   * @returns {any}
   */
  get(key, fallback) {
    try {
      const text = localStorage.getItem(key);
      return text === null ? fallback : JSON.parse(text);
    } catch {
      return fallback;
    }
  },
  /**
   * @param {string} key
   * @param {unknown} value
   */
  set(key, value) {
    try {
      localStorage.setItem(key, JSON.stringify(value));
    } catch {
      // quota exceeded or storage unavailable: the change is lost
    }
  },
};
