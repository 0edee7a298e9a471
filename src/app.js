// The application module: wires every screen to the start page, reads the settings, shows the
// version, asks for persistent storage, loads the library and exposes the automation hook.
import { persist, store } from './db.js';
import { $, toast } from './ui.js';
import { books, loadBooks, removeBook, onShowStore, wireShelf, SORT_MODES } from './shelf.js';
import { state, renderShelf, shownBooks, ZHUYIN } from './shelf.js';
import { openReader, closeReader, current, wireReader } from './reader.js';
import { settings } from './appearance.js';
import { initStore } from './store.js';
import { importFiles, wireImport } from './importer.js';
import { wireOrganize, CATS, splitTags, getBookcases } from './organize.js';
import { wireDetails } from './details.js';

/** The version shown when the host cannot be asked. */
const VERSION = '0.2.1';

// 1. Handlers.
wireShelf();
wireImport();
wireReader();
// Shelf organisation gets the shelf's list, state and redraw; it also reads the bookcases here.
wireOrganize({ books, state, render: renderShelf, shownBooks, collator: ZHUYIN });
// The details dialog gets the list, redraw and removal, the category table, the tag splitter
// and the bookcases.
wireDetails({ books, render: renderShelf, removeBook, cats: CATS, splitTags, bookcases: getBookcases });
// (import pipeline, reader, dialogs, palette and shortcuts are wired here as they land)

// 2. Settings: the sort mode goes into the selector before the first render. A stored value
//    that matches no mode leaves the selector empty, which sorts as "recent".
const sortSelect = /** @type {HTMLSelectElement} */ ($('#sort'));
const savedSort = store.get('sort', 'recent');
sortSelect.value = SORT_MODES.includes(savedSort) ? savedSort : '';

// 3. Version label, whenever the host answers; nothing waits for it.
showVersion();

// 4. Persistent storage, without waiting.
persist();

// 5. The library, without waiting: the shelf is drawn once the records are read.
loadBooks().catch(e => console.error('velmora: the library could not be read', e));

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
  $, toast, store, importFiles, removeBook,
  getBooks: () => books,
  goShelf: id => openReader(id),
});
onShowStore(storeApi.show);

// 8. Quick-find palette and the page's keyboard shortcuts (imports are hoisted; they stand
//    here with the one block that uses them).
import { state as shelfState, setView, byRecency } from './shelf.js';
import { isSelecting, setSelecting, setScope } from './organize.js';
import { wirePalette } from './palette.js';

wirePalette({
  books, byRecency, openReader, closeReader,
  bookOpen: () => current !== null,
  showShelf: () => setView('shelf'),
  isSelecting, setSelecting,
  hasScope: () => shelfState.scope !== null,
  clearScope: () => setScope(null),
});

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
