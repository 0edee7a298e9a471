// The application module: wires the screens to each other and to the library, reads the
// settings, shows the version, asks for persistent storage, loads the library and exposes the
// automation hook. Screens never import each other; what one asks of another (the shelf opens a
// book in the reader, the store puts a book on the shelf) is handed over here.
import { persist, store } from './library/db.js';
import { books, loadBooks, removeBook, saveBook } from './library/library.js';
import { finishTakeOvers } from './reading/carry-over.js';
import { CATS, splitTags, getBookcases } from './library/organize.js';
import { settings } from './reading/appearance.js';
import { $, toast } from './screens/ui.js';
import { importFiles, takeHandedFiles, wireImport } from './screens/import.js';
import { wirePalette } from './screens/palette.js';
import { wireAbout } from './screens/about.js';
import {
  onShowStore, onShowSync, onShowCatalogs, wireShelf, SORT_MODES, state, renderShelf, shownBooks, ZHUYIN, setView, byRecency,
} from './screens/shelf/shelf.js';
import { wireOrganize, isSelecting, setSelecting, setScope } from './screens/shelf/organize.js';
import { wireDetails } from './screens/shelf/details.js';
import { openReader, closeReader, current, wireReader, offerPlace, setReaderHooks } from './screens/reader/reader.js';
import { initStore } from './screens/store/store.js';
import { initSyncScreen } from './screens/sync/sync.js';
import { initCatalogs } from './screens/catalogs/catalogs.js';
import { fetchSyncedFile, initSync, laterPlace, syncNow, syncOn } from './library/sync/service.js';

/** The version shown when the host cannot be asked. */
const VERSION = '0.2.1';

// Start-up moments for the start-up benchmark: every module evaluated, the faces the first
// screen uses loaded.
performance.mark('velmora:modules');
document.fonts.ready.then(() => performance.mark('velmora:fonts'));

// 1. Handlers. The shelf opens books in the reader; a new book lands in the bookcase or
//    category the shelf shows.
wireShelf({ open: openReader });
wireImport({
  scope: () => state.scope,
  // A book the desktop hands over replaces the one being read.
  open: async id => {
    if (current) await closeReader();
    await openReader(id);
  },
});
wireReader();
// Shelf organisation gets the library's list, the shelf's state and redraw; it also reads the
// bookcases here.
wireOrganize({ books, state, render: renderShelf, shownBooks, collator: ZHUYIN });
// The details dialog gets the list, redraw and removal, the category table, the tag splitter
// and the bookcases.
wireDetails({ books, render: renderShelf, removeBook, cats: CATS, splitTags, bookcases: getBookcases });

// 2. Settings: the sort mode goes into the selector before the first render. A stored value
//    that matches no mode leaves the selector empty, which sorts as "recent".
const sortSelect = /** @type {HTMLSelectElement} */ ($('#sort'));
const savedSort = store.get('sort', 'recent');
sortSelect.value = SORT_MODES.includes(savedSort) ? savedSort : '';

// 3. Version label, whenever the host answers; nothing waits for it.
showVersion();
wireAbout();

// 4. Persistent storage, without waiting.
persist();

// 5. The library, without waiting: the shelf draws itself once the records are read. Files the
//    desktop handed to the program are taken after that.
const libraryRead = loadBooks().then(() => true, e => {
  console.error('velmora: the library could not be read', e);
  return false;
});
// a purchase stored just before the program ended takes over from its sample now
libraryRead.then(read => read && finishTakeOvers());
takeHandedFiles(libraryRead);

// 6. Automation hook for scripted use from outside the page's modules.
Object.defineProperty(window, '__velmora', {
  configurable: true,
  value: Object.freeze({
    importFiles,
    openReader,
    closeReader,
    get current() { return current; },
    settings,
  }),
});

// 7. Bookstore.
const storeApi = initStore({
  $, toast, store, importFiles,
  getBooks: () => books,
  goShelf: id => openReader(id),
});
onShowStore(storeApi.show);

// 8. Synchronisation with the user's WebDAV server (desktop program only): a pass once the
//    library is read, after a book is closed and every few minutes; a book from elsewhere comes
//    down when first opened; a place read later elsewhere is offered, never jumped to.
const syncScreen = initSyncScreen();
onShowSync(syncScreen.show);
setReaderHooks({
  canFetch: syncOn,
  missingFile: fetchSyncedFile,
  laterPlace,
  closed: () => { syncNow(); },
});
libraryRead.then(read => read && initSync({
  bridge: /** @type {any} */ (globalThis).PageBridge?.sync,
  isOpen: id => current?.rec.id === id,
  onOffer: offerPlace,
  getBook: id => books.find(b => b.id === id),
}));

// 9. Quick-find palette and the page's keyboard shortcuts.
wirePalette({
  books, byRecency, openReader, closeReader,
  bookOpen: () => current !== null,
  showShelf: () => setView('shelf'),
  isSelecting, setSelecting,
  hasScope: () => state.scope !== null,
  clearScope: () => setScope(null),
});

// 10. Catalogs (書庫, desktop program only): OPDS catalogs browsed through the host; a download
//    goes through the import onto the shelf, and "開始閱讀" opens it in the reader.
const catalogsScreen = initCatalogs({
  importFiles,
  getBooks: () => books,
  saveBook: rec => saveBook(rec),
  openBook: id => openReader(id),
});
onShowCatalogs(catalogsScreen.show);

/** Shows "硯舟閣 <version>" in the sidebar, asking the host for the version when it can. */
function showVersion() {
  const label = v => { $('#version').textContent = `硯舟閣 ${v}`; };
  const ask = /** @type {any} */ (globalThis).PageBridge?.app?.getVersion;
  if (typeof ask !== 'function') {
    label(VERSION);
    return;
  }
  Promise.resolve()
    .then(() => ask.call(/** @type {any} */ (globalThis).PageBridge.app))
    .then(v => label(typeof v === 'string' && v ? v : VERSION), () => label(VERSION));
}
