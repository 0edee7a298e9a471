// The library store: book records and their files in the IndexedDB database "velmora", the
// reader's highlights, notes and bookmarks (`annotations`, by book), and the small settings kept
// as JSON in localStorage (LocalSettings, exported as `store`).

const DB_NAME = 'velmora';
// 1: books and files. 2: adds the annotations store; the upgrade only creates what is missing,
// so every book, file and setting of a version-1 profile stays as it was.
const DB_VERSION = 2;
const STORES = ['books', 'files'];
const ANNOTATIONS = 'annotations';
const BY_BOOK = 'bookId';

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
 * One book record, or undefined.
 * @param {string} id
 * @returns {Promise<any>}
 */
export const getBook = id => run('books', 'readonly', s => s.get(id));

/**
 * Inserts or replaces a book record; resolves with its id once written.
 * @param {{ id: string }} rec
 * @returns {Promise<string>}
 */
export const putBook = rec => run('books', 'readwrite', s => s.put(rec));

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
    const tx = conn.transaction(['files', 'books'], 'readwrite', { durability: 'strict' });
    tx.oncomplete = () => resolve();
    const fail = () => reject(tx.error ?? new DOMException('Transaction aborted', 'AbortError'));
    tx.onerror = fail;
    tx.onabort = fail;
    try {
      tx.objectStore('files').put({ id: rec.id, blob });
      tx.objectStore('books').put(rec);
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
    const tx = conn.transaction(['books', ANNOTATIONS], 'readwrite');
    tx.objectStore('books').delete(id);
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
