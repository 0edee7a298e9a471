// The import pipeline: turns chosen, dropped or downloaded files (ZIP archives expanded first)
// into library entries, with its notices. Also the import entry points: the file and folder
// pickers, dropping on the window, files handed to the program by the desktop (its command
// line, "open with", a later start) and the sample book. Where a new book lands (the bookcase
// or category the shelf shows) is asked of the app's `scopeOf`; a handed book is opened with
// the app's `openBook`.
import { addBook, books, libraryChanged } from '../library/library.js';
import { $, toast, hideToast, langText } from './ui.js';
import * as formats from '../formats/dispatch.js';

/** @typedef {import('../engine/book.js').Book} Book */
/** @typedef {{ added: number, dup: number, failed: number, skipped: number }} ImportResult */
/**
 * `unreadable`: names of files that could not even be read, reported as failures like a file
 * that does not parse. `ids`, when given, gets the shelf's id of each book file in the order
 * taken (a new record, or the one already on the shelf for a duplicate).
 * @typedef {{ quiet?: boolean, extra?: object, allowDup?: boolean, unreadable?: string[], ids?: string[] }} ImportOptions
 */

/** The names the import accepts as books. */
export const SUPPORTED = /\.(epub|txt|mobi|azw3|azw|prc|fb2|fbz|cbz|docx|odt|md|markdown|html?|xhtml|rtf)$/i;
const PDF_RE = /\.pdf$/i;
/** What to take out of a ZIP archive: books and PDFs (for the notice). */
const ENTRY_RE = /\.(epub|txt|mobi|azw3|azw|prc|fb2|fbz|cbz|docx|odt|md|markdown|html?|xhtml|rtf|pdf)$/i;

const SAMPLE_URL = 'sample/fusheng-liuji.txt';
const SAMPLE_NAME = '浮生六記（節選）.txt';

/** @param {string} name */
const withoutExtension = name => (name.includes('.') ? name.slice(0, name.lastIndexOf('.')) : name);
/** @param {string} name */
const extensionOf = name => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : name).toLowerCase();

/**
 * The Book's cover as a Blob, or null (no cover, not a Blob, or a failure).
 * @param {Book} book
 */
async function coverOf(book) {
  try {
    const cover = await book.getCover?.();
    return cover instanceof Blob ? cover : null;
  } catch (e) {
    console.warn('velmora: cover not readable', e);
    return null;
  }
}

/**
 * Puts files on the shelf: ZIP archives are expanded in place, PDFs set aside for the notice,
 * unsupported names skipped, every other file parsed and, unless a book with the same title and
 * author is already there, stored with a new record. Files are handled one after another; a
 * file that fails never stops the batch. Reports with one-line notices and returns the counts.
 * @param {Iterable<File>} files
 * @param {ImportOptions} [options]
 * @returns {Promise<ImportResult>}
 */
export async function importFiles(files, options = {}) {
  const { quiet = false, extra, allowDup = false, unreadable = [], ids = [] } = options;
  const result = { added: 0, dup: 0, failed: 0, skipped: 0 };

  /** @type {File[]} */
  const list = [];
  for (const file of files) {
    if (!formats.ARCHIVE_RE.test(file.name)) { list.push(file); continue; }
    try {
      list.push(...await formats.expandZip(file, ENTRY_RE));
    } catch (e) {
      console.error('velmora: archive not readable', file.name, e);
      result.failed++;
    }
  }

  const many = list.length + unreadable.length > 3;
  for (const name of unreadable) {
    result.failed++;
    if (!many) toast(`《${name}》打不開，檔案可能損壞或有 DRM 加密`);
  }
  /** name of the file whose write failed for want of space, which ends the batch */
  let full = '';
  const pdfs = list.filter(f => PDF_RE.test(f.name));
  let position = 0;
  for (const file of list) {
    position++;
    if (PDF_RE.test(file.name)) continue;
    if (!SUPPORTED.test(file.name)) {
      result.skipped++;
      if (!many && !quiet) toast(`不支援這種檔案：${file.name}`);
      continue;
    }
    if (many) toast(`正在放上書架…（${position}／${list.length}）`, 60000);
    try {
      const { id, dup } = await importOne(file, { extra, allowDup });
      ids.push(id);
      if (dup) {
        result.dup++;
        if (!many) toast(`《${dup}》已經在書架上了`);
      } else {
        result.added++;
      }
    } catch (e) {
      result.failed++;
      console.error('velmora: cannot import', file.name, e);
      if (isStorageFull(e)) {
        // Nothing of this book was stored; the rest of the batch would fail the same way.
        full = file.name;
        break;
      }
      if (!many) toast(`《${file.name}》打不開，檔案可能損壞或有 DRM 加密`);
    }
  }
  if (full) {
    toast(`儲存空間不足，《${full}》沒有放上書架`, 8000);
    libraryChanged('import');
    return result;
  }

  const pieces = [];
  if (result.added) pieces.push(`放上書架 ${result.added} 本`);
  if (result.dup) pieces.push(`${result.dup} 本已經在書架上`);
  if (result.failed) pieces.push(`${result.failed} 個打不開`);
  if (result.skipped && many) pieces.push(`略過 ${result.skipped} 個不是書的檔案`);
  if (pieces.length && !(quiet && extra !== undefined)) toast(pieces.join('，'), 4000);
  else if (many) hideToast();

  if (pdfs.length) pdfNotice(pdfs.length === 1 ? pdfs[0].name : `${pdfs[0].name} 等 ${pdfs.length} 個 PDF`);
  libraryChanged('import');
  return result;
}

/**
 * Whether a failed write was refused for want of storage space.
 * @param {any} e
 */
const isStorageFull = e => e?.name === 'QuotaExceededError' || /quota/i.test(String(e?.message ?? ''));

/**
 * Parses and stores one supported file. Resolves with the new record's id, or with the id and
 * title of the book already on the shelf (nothing stored). Throws when the file cannot be
 * parsed or stored (a file written before the failure stays).
 * @param {File} file
 * @param {{ extra?: object, allowDup: boolean }} options
 * @returns {Promise<{ id: string, dup: string | null }>}
 */
async function importOne(file, { extra, allowDup }) {
  const book = await formats.parseBook(file);
  try {
    const meta = book.metadata ?? {};
    const title = langText(meta.title) || withoutExtension(file.name);
    const author = langText(meta.author);
    const already = allowDup ? undefined : books.find(b => b.title === title && (b.author ?? '') === author);
    if (already) return { id: already.id, dup: title };
    const cover = await coverOf(book);
    const scope = scopeOf();
    const rec = {
      id: crypto.randomUUID(),
      title,
      author,
      translator: langText(meta.translator),
      publisher: langText(meta.publisher),
      language: langText(meta.language),
      fileName: file.name,
      format: extensionOf(file.name),
      cover,
      status: 'want',
      progress: 0,
      cfi: null,
      source: '',
      shelves: scope?.type === 'shelf' ? [scope.value] : [],
      category: scope?.type === 'cat' ? scope.value : '',
      addedAt: Date.now(),
      lastReadAt: 0,
    };
    if (extra) Object.assign(rec, extra);
    await addBook(rec, file);
    return { id: rec.id, dup: null };
  } finally {
    // the import only reads metadata and the cover: release whatever the loader made
    try { book.destroy?.(); } catch (e) { console.warn('velmora: destroy failed', e); }
  }
}

/**
 * Opens the PDF notice naming the PDF (or the first of several), unless it is already open.
 * @param {string} name
 */
export function pdfNotice(name) {
  const line = $('#pdfName');
  if (line) line.textContent = name;
  const dialog = /** @type {HTMLDialogElement | null} */ ($('#pdfDialog'));
  if (dialog && !dialog.open) dialog.showModal();
}

/** Drag-enter events not yet matched by drag-leave events; never below 0. */
export let dragDepth = 0;

const readerOpen = () => {
  const reader = document.getElementById('reader');
  return !!reader && !reader.hidden;
};

/** @param {boolean} show */
function showOverlay(show) {
  const overlay = $('#dropOverlay');
  if (overlay) overlay.hidden = !show;
}

/** @param {DragEvent} e */
function onDragEnter(e) {
  if (!Array.from(e.dataTransfer?.types ?? []).includes('Files')) return;
  dragDepth++;
  showOverlay(!readerOpen());
}

function onDragLeave() {
  dragDepth--;
  if (dragDepth <= 0) {
    dragDepth = 0;
    showOverlay(false);
  }
}

/** @param {DragEvent} e */
function onDragOver(e) {
  e.preventDefault();
}

/** @param {DragEvent} e */
async function onDrop(e) {
  e.preventDefault();
  dragDepth = 0;
  showOverlay(false);
  if (readerOpen()) return;
  const files = await formats.filesFromDataTransfer(e.dataTransfer);
  if (files.length) await importFiles(files);
}

/** Fetches the sample text and imports it as 浮生六記（節選）. */
export async function importSample() {
  try {
    const res = await fetch(SAMPLE_URL);
    if (!res.ok) throw new Error(`${res.status} ${res.statusText}`);
    const bytes = await res.arrayBuffer();
    return await importFiles([new File([bytes], SAMPLE_NAME, { type: 'text/plain' })]);
  } catch (e) {
    console.error('velmora: sample book not available', e);
    toast(`《${SAMPLE_NAME}》打不開，檔案可能損壞或有 DRM 加密`);
    return null;
  }
}

/**
 * Imports the files of a picker and clears it, so the same files can be chosen again.
 * @param {HTMLInputElement} input
 * @param {ImportOptions} options
 */
async function importPicked(input, options) {
  const files = Array.from(input.files ?? []);
  input.value = '';
  if (files.length) await importFiles(files, options);
}

/**
 * The bookcase or category a new book goes into (what the shelf shows), as the app hands it over.
 * @type {() => { type: string, value: string } | null}
 */
let scopeOf = () => null;

/**
 * Opens a book of the shelf in the reader (closing the one open), as the app hands it over.
 * @type {(id: string) => Promise<void>}
 */
let openBook = async () => {};

/**
 * One file as the host offers it: a URL on the application origin to fetch it from, or why it
 * could not be offered (missing, not a file).
 * @typedef {{ name: string, url?: string, modified?: number, error?: string }} HandedFile
 */

/**
 * Files the desktop handed to the program: fetched from the host, put on the shelf as a drop
 * would put them, and the first that is a book (new, or the copy already there) opened.
 * @param {HandedFile[]} entries
 */
async function importHanded(entries) {
  /** @type {File[]} */
  const files = [];
  /** @type {string[]} */
  const unreadable = [];
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (typeof entry?.name !== 'string') continue;
    if (entry.error || typeof entry.url !== 'string') {
      unreadable.push(entry.name);
      continue;
    }
    try {
      const res = await fetch(entry.url);
      if (!res.ok) throw new Error(`${res.status}`);
      files.push(new File([await res.blob()], entry.name, { lastModified: entry.modified || Date.now() }));
    } catch (e) {
      console.warn('velmora: handed file could not be read', entry.name, e);
      unreadable.push(entry.name);
    }
  }
  if (!files.length && !unreadable.length) return;
  /** @type {string[]} */
  const ids = [];
  await importFiles(files, { unreadable, ids });
  if (ids.length) await openBook(ids[0]);
}

/** Handed files are taken one batch after another, never two at once. */
let handing = Promise.resolve();

/** Asks the host for the files handed to the program since the last time, and takes them. */
function takeHanded() {
  const take = /** @type {any} */ (globalThis).PageBridge?.app?.takeOpened;
  if (typeof take !== 'function') return handing;
  handing = handing.then(async () => {
    /** @type {HandedFile[][]} */
    let batches = [];
    try {
      batches = await take();
    } catch (e) {
      console.error('velmora: the handed files could not be asked for', e);
    }
    for (const batch of Array.isArray(batches) ? batches : []) {
      try {
        await importHanded(batch);
      } catch (e) {
        console.error('velmora: the handed files could not be taken', e);
      }
    }
  });
  return handing;
}

/**
 * Wires the import entry points once at start-up; `scope` tells where a new book lands, `open`
 * opens a book the desktop handed over.
 * @param {{ scope: () => { type: string, value: string } | null, open: (id: string) => Promise<void> }} access
 */
export function wireImport({ scope, open }) {
  scopeOf = scope;
  openBook = open;
  const fileInput = /** @type {HTMLInputElement | null} */ ($('#fileInput'));
  const dirInput = /** @type {HTMLInputElement | null} */ ($('#dirInput'));
  $('#addBtn')?.addEventListener('click', () => fileInput?.click());
  $('#dirBtn')?.addEventListener('click', () => dirInput?.click());
  fileInput?.addEventListener('change', () => importPicked(fileInput, {}));
  dirInput?.addEventListener('change', () => importPicked(dirInput, { quiet: true }));
  $('#sampleBtn')?.addEventListener('click', () => importSample());
  window.addEventListener('dragenter', onDragEnter);
  window.addEventListener('dragleave', onDragLeave);
  window.addEventListener('dragover', onDragOver);
  window.addEventListener('drop', onDrop);
}

/**
 * Takes the files the desktop hands to the program once `ready` (the library read, so that a
 * book already on the shelf is known as such) settles: those handed before the page started
 * at once, later ones whenever the host says so.
 * @param {Promise<unknown>} ready
 */
export function takeHandedFiles(ready) {
  handing = ready.then(() => {}, () => {});
  Object.defineProperty(window, '__velmoraOpened', { configurable: true, value: () => { takeHanded(); } });
  takeHanded();
}
