// The library on this computer as the sync pass sees it (engine.js `Local`): the records in
// memory, the annotations, files and agreed documents in the database, the bookcases and the
// reading log in the settings. Changes a pass brings go through library.js, so memory and the
// database stay one.
import { allAnnotations, getBook, getFile, putFile, saveSyncBase, store, syncBase, syncBases } from '../db.js';
import { applySynced, books } from '../library.js';
import { bookcases, saveBookcases } from '../organize.js';
import { readLog } from '../stats.js';
import { LIBRARY_PATH, bookPath } from './documents.js';

/**
 * This computer's identity in the library: a random id kept in the settings, and a name.
 * @returns {{ id: string, name: string }}
 */
export function thisDevice() {
  let id = store.get('syncDevice', '');
  if (typeof id !== 'string' || !/^[A-Za-z0-9-]{8,64}$/.test(id)) {
    id = crypto.randomUUID();
    store.set('syncDevice', id);
  }
  const name = store.get('syncDeviceName', '');
  return { id, name: typeof name === 'string' && name ? name : `電腦 ${id.slice(0, 4)}` };
}

/**
 * The local side of a sync pass.
 * @param {{ isOpen: (id: string) => boolean }} options whether a book is open in the reader now
 * @returns {import('./engine.js').Local}
 */
export function localLibrary({ isOpen }) {
  return {
    records: async () => books.map(b => b),
    annotations: allAnnotations,
    bookFile: async id => (await getFile(id)) ?? null,
    cover: async id => {
      const rec = await getBook(id);
      return rec?.cover instanceof Blob ? rec.cover : null;
    },
    bookcases: async () => bookcases.map(b => ({ id: b.id, name: b.name })),
    readLog: async () => readLog(),
    isOpen,
    bases: async prefix => new Map((await syncBases(prefix)).map(b => [b.path, { doc: b.doc, etag: b.etag }])),
    base: async path => {
      const b = await syncBase(path);
      return b ? { doc: b.doc, etag: b.etag } : null;
    },
    commitBook: (id, change, saved) => applySynced(id, change, bookPath(id), saved),
    commitBookcases: async (list, saved) => {
      if (list) {
        bookcases.splice(0, bookcases.length, ...list.map(b => ({ id: b.id, name: b.name })));
        saveBookcases();
      }
      await saveSyncBase(LIBRARY_PATH, saved);
    },
    saveBase: saveSyncBase,
    putBookFile: putFile,
    saveClock: state => store.set('syncClock', state),
  };
}
