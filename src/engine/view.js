// The view controller `ink-view` and the book opener `makeBook`.
//
// The view is the one element the application talks to when it shows a book. It owns a renderer
// (the paginator for reflowable books, the fixed-layout renderer for pre-paginated ones), turns
// every kind of navigation target (section index, fraction, CFI, href) into a section index and
// an anchor, prepares each loaded section document (language, direction, links), and turns the
// renderer's raw position reports into location records with a CFI, a book fraction and the
// current table-of-contents item. It keeps a small navigation history.
//
// makeBook recognises a file of the engine's own formats (EPUB, comic ZIP, FictionBook, Kindle)
// by its first bytes and its name, and hands it to the format loader, which is imported only
// when its format is recognised.
//
// It is one unit: the opener's format recognition and the view's navigation, location records
// and history all work on the Book the opener makes, and the view is their only client.
import * as CFI from './epubcfi.js';
import { SectionProgress, TOCProgress } from './progress.js';
import { FileWindows, makeZipLoader } from './zip-loader.js';
import { BookSearch } from './search.js';
import { Overlayer } from './overlayer.js';

export { makeZipLoader };

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').Section} Section */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */
/** @typedef {import('./book.js').TOCItem} TOCItem */
/** @typedef {import('./book.js').ResourceLoader} ResourceLoader */

// Third-party modules are copied in at build time; a computed specifier keeps the type checker
// from reading the (minified, untyped) copies.
const FFLATE_MODULE = './vendor/fflate.js';
// Format loaders and the fixed-layout renderer are loaded only when a book needs them; some of
// them are not part of every build yet, so they are named here rather than imported statically.
const MODULES = {
  epub: './epub.js', mobi: './mobi.js', fb2: './fb2.js', comic: './comic-book.js',
  fixedLayout: './fixed-layout.js',
};

// Time after a font load, in ms, at which the overlay of a section is drawn once more.
const FONT_SETTLE = 400;

// Bytes per location and per unit of remaining reading time for the section calculator.
const SIZE_PER_LOC = 1500;
const SIZE_PER_TIME_UNIT = 1600;

// Link schemes that are never handed to a new browsing context: they would run or embed
// content chosen by the book rather than leave the book.
const UNSAFE_LINK_RE = /^\s*(javascript|vbscript|data|file):/i;

// ---------------------------------------------------------------------------------------------
// Book opener

/** Fetching a URL gave a non-success status; the response is attached as the cause. */
export class ResponseError extends Error {
  /** @param {string} message @param {ErrorOptions} [options] */
  constructor(message, options) { super(message, options); this.name = 'ResponseError'; }
}

/** The file to open is empty. */
export class NotFoundError extends Error {
  /** @param {string} [message] @param {ErrorOptions} [options] */
  constructor(message = 'File not found', options) { super(message, options); this.name = 'NotFoundError'; }
}

/** No format of the engine matched the file. */
export class UnsupportedTypeError extends Error {
  /** @param {string} [message] @param {ErrorOptions} [options] */
  constructor(message = 'File type not supported', options) { super(message, options); this.name = 'UnsupportedTypeError'; }
}

// First bytes: a ZIP local file header, "%PDF-".
const ZIP_MAGIC = [0x50, 0x4b, 0x03, 0x04];
const PDF_MAGIC = [0x25, 0x50, 0x44, 0x46, 0x2d];

/** @param {Blob} file @param {number} start @param {number} end */
const readBytes = async (file, start, end) => new Uint8Array(await file.slice(start, end).arrayBuffer());

/** @param {Uint8Array} bytes @param {number[]} expected */
const startsWith = (bytes, expected) => expected.every((b, i) => bytes[i] === b);

/**
 * True when the file begins with a ZIP local file header (50 4B 03 04).
 * @param {Blob} file
 */
export const isZip = async file => startsWith(await readBytes(file, 0, 4), ZIP_MAGIC);

/**
 * True when the file begins with "%PDF-".
 * @param {Blob} file
 */
export const isPDF = async file => startsWith(await readBytes(file, 0, 5), PDF_MAGIC);

/**
 * Comic-book archive by media type or name (case-sensitive ending).
 * @param {{ name?: string, type?: string }} file
 */
export const isCBZ = ({ name = '', type = '' }) =>
  type === 'application/vnd.comicbook+zip' || name.endsWith('.cbz');

/**
 * FictionBook by media type or name.
 * @param {{ name?: string, type?: string }} file
 */
export const isFB2 = ({ name = '', type = '' }) =>
  type === 'application/x-fictionbook+xml' || name.endsWith('.fb2');

/**
 * Zipped FictionBook by media type or name.
 * @param {{ name?: string, type?: string }} file
 */
export const isFBZ = ({ name = '', type = '' }) =>
  type === 'application/x-zip-compressed-fb2' || name.endsWith('.fb2.zip') || name.endsWith('.fbz');

/** Kindle book: bytes 60 to 67 read "BOOKMOBI". @param {Uint8Array} head the file's first bytes */
const isMOBIHead = head => new TextDecoder('latin1').decode(head.subarray(60, 68)) === 'BOOKMOBI';

/**
 * Lists every file under a directory entry, recursively, with its path relative to the entry.
 * @param {any} dir  a FileSystemDirectoryEntry
 * @returns {Promise<Map<string, File>>}
 */
async function listDirectory(dir) {
  const files = new Map();
  const root = dir.fullPath.replace(/\/?$/, '/');
  /** @param {any} entry */
  const readAll = entry => new Promise((resolve, reject) => {
    const reader = entry.createReader();
    const all = [];
    const next = () => reader.readEntries(batch => {
      if (!batch.length) resolve(all);
      else { all.push(...batch); next(); }
    }, reject);
    next();
  });
  /** @param {any} entry */
  const walk = async entry => {
    for (const child of await readAll(entry)) {
      if (child.isDirectory) await walk(child);
      else {
        const file = await new Promise((resolve, reject) => child.file(resolve, reject));
        const path = child.fullPath.startsWith(root) ? child.fullPath.slice(root.length) : child.name;
        files.set(path, file);
      }
    }
  };
  await walk(dir);
  return files;
}

/**
 * A resource loader over an unpacked directory (no `entries`); names are paths relative to it.
 * @param {any} entry  a FileSystemDirectoryEntry
 * @returns {Promise<ResourceLoader>}
 */
export async function makeDirectoryLoader(entry) {
  const files = await listDirectory(entry);
  return {
    loadText: async name => files.has(name) ? files.get(name).text() : null,
    loadBlob: async name => files.get(name) ?? null,
    getSize: name => files.get(name)?.size ?? 0,
  };
}

/** @param {ResourceLoader} loader */
async function openEPUB(loader) {
  const { EPUB } = await import(MODULES.epub);
  return new EPUB(loader).init();
}

/**
 * Turns a file of one of the engine's formats (or a URL, or a directory entry holding an
 * unpacked EPUB) into a Book. The first matching rule wins; a ZIP is always opened as a ZIP
 * whatever its name says. Errors of the format loaders pass through unchanged.
 * @param {string | File | Blob | any} file
 * @returns {Promise<Book>}
 */
export async function makeBook(file) {
  if (typeof file === 'string') {
    const response = await fetch(file);
    if (!response.ok) throw new ResponseError(`${response.status} ${response.statusText}`, { cause: response });
    const url = response.url || file;
    let name = url;
    try { name = decodeURIComponent(new URL(url, globalThis.location?.href).pathname); } catch { /* keep the URL */ }
    file = new File([await response.blob()], name, { type: response.headers.get('content-type')?.split(';')[0] ?? '' });
  }
  if (file?.isDirectory) return openEPUB(await makeDirectoryLoader(file));
  if (!(file instanceof Blob)) throw new UnsupportedTypeError();
  if (!file.size) throw new NotFoundError();
  // one read tells the formats apart; a ZIP's loader reads on through the same windows
  const windows = new FileWindows(file);
  const head = await windows.read(0, 68);
  if (startsWith(head, ZIP_MAGIC)) {
    const loader = await makeZipLoader(file, windows);
    if (isCBZ(file)) {
      const { makeComicBook } = await import(MODULES.comic);
      return makeComicBook(loader, file);
    }
    if (isFBZ(file)) {
      const { entries } = loader;
      const entry = entries.find(e => e.filename.endsWith('.fb2')) ?? entries[0];
      if (!entry) throw new Error('No FictionBook entry in archive');
      const { makeFB2 } = await import(MODULES.fb2);
      return makeFB2(await loader.loadBlob(entry.filename));
    }
    return openEPUB(loader);
  }
  if (startsWith(head, PDF_MAGIC)) throw new UnsupportedTypeError('PDF files are not supported');
  if (isMOBIHead(head)) {
    const fflate = await import(FFLATE_MODULE);
    const { MOBI } = await import(MODULES.mobi);
    return new MOBI({ unzlib: fflate.unzlibSync }).open(file);
  }
  if (isFB2(file)) {
    const { makeFB2 } = await import(MODULES.fb2);
    return makeFB2(file);
  }
  throw new UnsupportedTypeError();
}

// ---------------------------------------------------------------------------------------------
// Navigation history

/**
 * A list of navigation targets with a current position (−1 when empty). Fires "index-change"
 * after each move and "popstate" (detail `state`) on back and forward.
 */
export class History extends EventTarget {
  /** @type {any[]} */
  #entries = [];
  #index = -1;

  /** @param {any} a @param {any} b */
  static #same(a, b) {
    if (a === b) return true;
    // two fraction targets with the same non-zero fraction count as one entry
    return a != null && b != null && typeof a === 'object' && typeof b === 'object'
      && typeof a.fraction === 'number' && a.fraction !== 0 && a.fraction === b.fraction;
  }

  /** @param {any} state */
  pushState(state) {
    if (this.#index >= 0 && History.#same(this.#entries[this.#index], state)) return;
    this.#entries.splice(this.#index + 1, Infinity, state);
    this.#index = this.#entries.length - 1;
    this.dispatchEvent(new Event('index-change'));
  }
  /** @param {any} state */
  replaceState(state) {
    if (this.#index < 0) return this.pushState(state);
    this.#entries[this.#index] = state;
  }
  back() {
    if (!this.canGoBack) return;
    this.#index--;
    this.dispatchEvent(new CustomEvent('popstate', { detail: { state: this.#entries[this.#index] } }));
    this.dispatchEvent(new Event('index-change'));
  }
  forward() {
    if (!this.canGoForward) return;
    this.#index++;
    this.dispatchEvent(new CustomEvent('popstate', { detail: { state: this.#entries[this.#index] } }));
    this.dispatchEvent(new Event('index-change'));
  }
  clear() {
    this.#entries = [];
    this.#index = -1;
  }
  get canGoBack() { return this.#index > 0; }
  get canGoForward() { return this.#index < this.#entries.length - 1; }
  /** The current position, −1 when empty. */
  get index() { return this.#index; }
  /** The current entry, or undefined when empty. */
  get current() { return this.#entries[this.#index]; }
  /** A copy of all entries. */
  get entries() { return [...this.#entries]; }
}

// ---------------------------------------------------------------------------------------------
// Language of a book

/**
 * The language record of a book's metadata language: canonical tag, locale, whether it is a
 * CJK language, and its text direction. Empty when there is no language or an invalid one.
 * @param {string | string[] | undefined} lang
 * @returns {{ canonical?: string, locale?: Intl.Locale, isCJK?: boolean, direction?: string }}
 */
export function languageInfo(lang) {
  if (!lang || (Array.isArray(lang) && !lang.length)) return {};
  try {
    const canonical = Intl.getCanonicalLocales(lang)[0];
    const locale = new Intl.Locale(canonical);
    const isCJK = ['zh', 'ja', 'kr'].includes(locale.language);
    /** @type {any} */
    const anyLocale = locale;
    const info = typeof anyLocale.getTextInfo === 'function' ? anyLocale.getTextInfo() : anyLocale.textInfo;
    const direction = info?.direction ?? 'ltr';
    return { canonical, locale, isCJK, direction };
  } catch (e) {
    console.warn(e);
    return {};
  }
}

// ---------------------------------------------------------------------------------------------
// The view

const VIEW_CSS = ':host { display: block; position: relative; width: 100%; height: 100%; overflow: hidden; }';

export class View extends HTMLElement {
  #root = this.attachShadow({ mode: 'closed' });
  /** @type {SectionProgress | null} */
  #sectionProgress = null;
  /** @type {TOCProgress | null} */
  #tocProgress = null;
  /** @type {TOCProgress | null} */
  #pageProgress = null;
  /** Removes the listeners attached to the current renderer and its documents. */
  #listeners = new AbortController();
  #cursorHidden = false;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  #cursorTimer;
  #lastPointer = { x: NaN, y: NaN };
  /** @type {any} */
  #mediaOverlay = null;
  /** Counts closings, so that an open() that a close() overtook stops where it is. */
  #generation = 0;
  /** Annotations by section index, each section's by its `value` (its location). */
  /** @type {Map<number, Map<string, any>>} */
  #annotations = new Map();

  /**
   * How an annotation's location becomes a range in a shown section document. By default the
   * location is followed as a CFI in the document as shown; an application that changes the
   * documents after loading them (conversion, typesetting) sets its own.
   * @type {(doc: Document, value: string, index: number) => Range}
   */
  annotationRange = (doc, value) => {
    /** @type {any} */
    const parts = CFI.parse(value);
    (parts.parent ?? parts).shift();
    return CFI.toRange(doc, parts);
  };

  /** @type {Book | null} */
  book = null;
  /** @type {any} */
  renderer = null;
  isFixedLayout = false;
  /** @type {ReturnType<typeof languageInfo>} */
  language = {};
  /** @type {any} */
  lastLocation = null;
  history = new History();

  constructor() {
    super();
    const style = document.createElement('style');
    style.textContent = VIEW_CSS;
    this.#root.append(style);
    this.history.addEventListener('popstate', e => {
      const target = /** @type {CustomEvent} */ (e).detail.state;
      this.resolveNavigation(target).then(resolved => this.renderer?.goTo(resolved))
        .catch(err => console.error(err));
    });
  }

  /**
   * Opens a Book (or turns a file, URL or directory entry into one first), builds the progress
   * calculators when the book can map TOC hrefs to sections, and creates the renderer.
   * @param {Book | string | Blob | any} book
   */
  async open(book) {
    // a close() while opening is in progress wins: the half-opened view stays empty
    const generation = this.#generation;
    if (typeof book === 'string' || book instanceof Blob || book?.isDirectory) book = await makeBook(book);
    if (generation !== this.#generation) return;
    this.book = book;
    this.language = languageInfo(book.metadata?.language);

    if (typeof book.splitTOCHref === 'function' && typeof book.getTOCFragment === 'function') {
      const ids = book.sections.map(s => s.id);
      this.#sectionProgress = new SectionProgress(book.sections, SIZE_PER_LOC, SIZE_PER_TIME_UNIT);
      const splitHref = href => book.splitTOCHref(href);
      const getFragment = (doc, id) => book.getTOCFragment(doc, id);
      this.#tocProgress = new TOCProgress();
      this.#pageProgress = new TOCProgress();
      await Promise.all([
        this.#tocProgress.init({ toc: book.toc ?? [], ids, splitHref, getFragment }),
        this.#pageProgress.init({ toc: book.pageList ?? [], ids, splitHref, getFragment }),
      ]);
      if (generation !== this.#generation) return;
    }

    this.isFixedLayout = book.rendition?.layout === 'pre-paginated';
    /** @type {any} */
    let renderer;
    if (this.isFixedLayout) {
      await import(MODULES.fixedLayout);
      renderer = document.createElement('ink-fxl');
    } else {
      await import('./paginator.js');
      renderer = document.createElement('ink-paginator');
    }
    if (generation !== this.#generation) return;
    renderer.setAttribute('exportparts', 'head,foot,filter');
    const { signal } = this.#listeners;
    renderer.addEventListener('load', (/** @type {CustomEvent} */ e) => this.#onLoad(e.detail), { signal });
    renderer.addEventListener('relocate', (/** @type {CustomEvent} */ e) => this.#onRelocate(e.detail), { signal });
    renderer.addEventListener('create-overlayer', (/** @type {CustomEvent} */ e) => this.#onCreateOverlayer(e.detail), { signal });
    renderer.open(book);
    this.renderer = renderer;
    this.#root.append(renderer);

    if (book.sections.some(s => s.mediaOverlay) && typeof book.getMediaOverlay === 'function') {
      this.#startMediaOverlay(book);
    }
  }

  /** Closes the view: destroys and removes the renderer and forgets positions and progress. */
  close() {
    this.#generation++;
    this.#listeners.abort();
    this.#listeners = new AbortController();
    const renderer = this.renderer;
    this.renderer = null;
    try { renderer?.destroy(); } finally { renderer?.remove(); }
    this.#sectionProgress = this.#tocProgress = this.#pageProgress = null;
    this.lastLocation = null;
    this.history.clear();
    this.#annotations.clear();
    try { this.#mediaOverlay?.stop?.(); } catch (e) { console.warn(e); }
    this.#mediaOverlay = null;
    clearTimeout(this.#cursorTimer);
    this.#search?.destroy();
    this.#search = null;
  }

  /**
   * Shows the first page: the stored location when it resolves, else the text start (with
   * `showTextStart`), else the first linear section.
   * @param {{ lastLocation?: any, showTextStart?: boolean }} [options]
   */
  async init({ lastLocation, showTextStart } = {}) {
    const resolved = lastLocation ? await this.resolveNavigation(lastLocation) : undefined;
    if (resolved && this.#inRange(resolved.index)) {
      await this.renderer.goTo(resolved);
      this.history.pushState(lastLocation);
    } else if (showTextStart) await this.goToTextStart();
    else {
      this.history.pushState(0);
      await this.next();
    }
  }

  /** @param {any} index */
  #inRange(index) {
    return Number.isInteger(index) && index >= 0 && index < (this.book?.sections.length ?? 0);
  }

  // --- section documents ---------------------------------------------------------------------

  /** @param {{ doc: Document, index: number }} detail */
  #onLoad({ doc, index }) {
    const root = doc.documentElement;
    if (root) {
      if (!root.getAttribute('lang')) root.setAttribute('lang', this.language.canonical ?? '');
      if (!this.language.isCJK && !root.getAttribute('dir')) root.setAttribute('dir', this.language.direction ?? '');
    }
    const { signal } = this.#listeners;
    doc.addEventListener('click', e => this.#onLinkClick(e, index), { signal });
    this.#installCursorHider(doc, signal);
    this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }));
    // after the listeners have prepared the document, so the marks fit its final text
    this.#search?.mark(doc, index);
  }

  /** @param {MouseEvent} e @param {number} index */
  #onLinkClick(e, index) {
    const target = /** @type {any} */ (e.target);
    const start = target?.nodeType === 1 ? target : target?.parentElement;
    const a = start?.closest?.('a[href], a[*|href]');
    if (!a) return;
    e.preventDefault();
    const href_ = a.getAttribute('href') ?? a.getAttributeNS('http://www.w3.org/1999/xlink', 'href') ?? '';
    this.#followLink(a, href_, index).catch(err => console.error(err));
  }

  /** @param {Element} a @param {string} href_ @param {number} index */
  async #followLink(a, href_, index) {
    const book = this.book;
    if (!book) return;
    const section = book.sections[index];
    const href = typeof section?.resolveHref === 'function' ? await section.resolveHref(href_) : href_;
    if (typeof book.isExternal === 'function' && await book.isExternal(href)) {
      const event = new CustomEvent('external-link', { detail: { a, href_, href: href_ }, cancelable: true });
      if (!this.dispatchEvent(event)) return;
      if (UNSAFE_LINK_RE.test(href_)) {
        console.warn(`Refused to open link ${href_}`);
        return;
      }
      globalThis.open(href_, '_blank', 'noopener');
    } else {
      const event = new CustomEvent('link', { detail: { a, href }, cancelable: true });
      if (this.dispatchEvent(event)) await this.goTo(href);
    }
  }

  /**
   * Hides the pointer after 1000 ms without movement, on the view and on every loaded document,
   * when the view has the attribute `autohide-cursor`.
   * @param {Document} doc @param {AbortSignal} signal
   */
  #installCursorHider(doc, signal) {
    const apply = () => {
      const value = this.#cursorHidden ? 'none' : '';
      this.style.cursor = value;
      for (const { doc: d } of this.renderer?.getContents?.() ?? []) {
        if (d?.documentElement) d.documentElement.style.cursor = value;
      }
    };
    /** @param {MouseEvent} e */
    const onMove = e => {
      if (!this.hasAttribute('autohide-cursor')) return;
      if (e.screenX === this.#lastPointer.x && e.screenY === this.#lastPointer.y) return;
      this.#lastPointer = { x: e.screenX, y: e.screenY };
      this.#cursorHidden = false;
      apply();
      clearTimeout(this.#cursorTimer);
      this.#cursorTimer = setTimeout(() => { this.#cursorHidden = true; apply(); }, 1000);
    };
    doc.documentElement?.addEventListener('mousemove', onMove, { signal });
    if (!this.#cursorHiderOnView) {
      this.#cursorHiderOnView = true;
      this.addEventListener('mousemove', onMove);
    }
    if (this.#cursorHidden && doc.documentElement) doc.documentElement.style.cursor = 'none';
  }
  #cursorHiderOnView = false;

  /** @param {{ doc: Document, index: number, attach: (layer: any) => void }} detail */
  #onCreateOverlayer({ doc, index, attach }) {
    const layer = new Overlayer();
    doc.addEventListener('click', e => {
      if (doc.getSelection()?.type === 'Range') return;
      const hit = layer.hitTest(e.clientX, e.clientY);
      if (hit) this.dispatchEvent(new CustomEvent('show-annotation', { detail: { value: hit, index } }));
    }, { signal: this.#listeners.signal });
    attach(layer);
    // Fonts arriving late move the text without always changing the section's extent, and some
    // engines apply a loaded font's metrics a moment after announcing it: draw again in the next
    // frame and once more when that moment has passed.
    let settle = 0;
    const redraw = () => {
      requestAnimationFrame(() => layer.redraw());
      clearTimeout(settle);
      settle = setTimeout(() => layer.redraw(), FONT_SETTLE);
    };
    doc.fonts?.addEventListener('loadingdone', redraw, { signal: this.#listeners.signal });
    doc.fonts?.ready.then(redraw);
    this.#listeners.signal.addEventListener('abort', () => clearTimeout(settle));
    // annotations of this section added while it was not shown are drawn now
    for (const annotation of this.#annotations.get(index)?.values() ?? []) this.#draw(index, annotation);
    this.dispatchEvent(new CustomEvent('create-overlay', { detail: { index } }));
  }

  // --- annotations ---------------------------------------------------------------------------

  /**
   * Adds an annotation `{ value, color, ... }` (`value` is its location, a CFI, and its key) and
   * draws it when its section is shown, now or whenever it is shown later. Gives its section
   * index, or nothing when the location names no section of the book.
   * @param {{ value: string, color?: string }} annotation
   */
  async addAnnotation(annotation) {
    const index = await this.#indexOf(annotation.value);
    if (index == null) return undefined;
    let list = this.#annotations.get(index);
    if (!list) this.#annotations.set(index, list = new Map());
    list.set(annotation.value, annotation);
    this.#draw(index, annotation);
    return { index };
  }

  /** Removes an annotation and its drawing. @param {{ value: string }} annotation */
  async deleteAnnotation(annotation) {
    const index = await this.#indexOf(annotation.value);
    if (index == null) return;
    this.#annotations.get(index)?.delete(annotation.value);
    this.#layerOf(index)?.remove(annotation.value);
  }

  /** Shows the page an annotation is on. @param {{ value: string }} annotation */
  async showAnnotation(annotation) {
    const { value } = annotation;
    const index = await this.#indexOf(value);
    if (index == null || !this.renderer) return;
    await this.renderer.goTo({ index, anchor: (/** @type {Document} */ doc) => this.annotationRange(doc, value, index) });
    this.history.pushState(value);
  }

  /** @param {string} value */
  async #indexOf(value) {
    try {
      const { index } = await this.resolveCFI(value);
      return this.#inRange(index) ? index : undefined;
    } catch (e) {
      console.warn(e);
      return undefined;
    }
  }

  /** @param {number} index */
  #layerOf(index) {
    return /** @type {Overlayer | undefined} */ (this.renderer?.getContents?.().find((/** @type {any} */ c) => c.index === index)?.overlayer);
  }

  /** @param {number} index @param {{ value: string, color?: string }} annotation */
  #draw(index, annotation) {
    const content = this.renderer?.getContents?.().find((/** @type {any} */ c) => c.index === index);
    const layer = /** @type {Overlayer | undefined} */ (content?.overlayer);
    if (!layer || !content.doc) return;
    let range;
    try {
      range = this.annotationRange(content.doc, annotation.value, index);
    } catch (e) {
      console.warn(e);
      console.warn(`Could not draw the annotation at ${annotation.value}`);
      return;
    }
    layer.add(annotation.value, range, Overlayer.mark, annotation.color ? { color: annotation.color } : {});
  }

  // --- positions -----------------------------------------------------------------------------

  /** @param {{ reason?: string, range?: Range | null, index: number, fraction: number, size?: number }} detail */
  #onRelocate({ reason, range, index, fraction, size }) {
    const progress = this.#sectionProgress?.getProgress(index, fraction, size) ?? {};
    const extra = this.#sectionProgress ? {
      tocItem: this.#tocProgress?.getProgress(index, range),
      pageItem: this.#pageProgress?.getProgress(index, range),
    } : {};
    const cfi = this.getCFI(index, range);
    // the drawings of the shown section follow any layout change that came without a resize
    if (this.#annotations.get(index)?.size) this.#layerOf(index)?.redraw();
    this.lastLocation = { ...progress, ...extra, cfi, range: range ?? null };
    if (reason === 'snap' || reason === 'page' || reason === 'scroll') this.history.replaceState(cfi);
    this.dispatchEvent(new CustomEvent('relocate', { detail: this.lastLocation }));
  }

  /**
   * The CFI of a position: the section's own CFI (or its index form), joined with the CFI of the
   * range inside the section document when there is one.
   * @param {number} index @param {Range | null} [range]
   */
  getCFI(index, range) {
    const base = this.book?.sections[index]?.cfi ?? CFI.fake.fromIndex(index);
    if (!range) return base;
    return CFI.joinIndir(base, CFI.fromRange(range));
  }

  /**
   * Resolves a CFI with the book's own resolver, else by the index mapping.
   * @param {string} cfi
   * @returns {Promise<ResolvedTarget>}
   */
  async resolveCFI(cfi) {
    if (typeof this.book?.resolveCFI === 'function') return this.book.resolveCFI(cfi);
    /** @type {any} */
    const parts = CFI.parse(cfi);
    const levels = parts.parent ?? parts;
    const first = levels.shift();
    const index = CFI.fake.toIndex(first);
    const rest = parts.parent ? parts : levels;
    const empty = parts.parent ? false : !levels.length;
    return empty ? { index } : { index, anchor: doc => CFI.toRange(doc, rest) };
  }

  /**
   * Resolves any navigation target: a section index, a fraction record, a CFI, or an href.
   * Gives nothing when the target cannot be resolved.
   * @param {any} target
   * @returns {Promise<ResolvedTarget | undefined>}
   */
  async resolveNavigation(target) {
    try {
      if (typeof target === 'number') return { index: target };
      if (typeof target?.fraction === 'number') {
        const [index, anchor] = this.#requireProgress().getSection(target.fraction);
        return { index, anchor };
      }
      if (typeof target === 'string' && CFI.isCFI.test(target)) return await this.resolveCFI(target);
      return (await this.book.resolveHref(target)) ?? undefined;
    } catch (e) {
      console.error(e);
      console.error(`Could not resolve target ${target}`);
      return undefined;
    }
  }

  #requireProgress() {
    if (!this.#sectionProgress) throw new Error('This book has no progress information');
    return this.#sectionProgress;
  }

  /**
   * Shows a target and pushes it (as given) onto the history; gives the resolved target, or
   * nothing when it cannot be shown.
   * @param {any} target
   */
  async goTo(target) {
    if (!this.renderer) return undefined;
    try {
      const resolved = await this.resolveNavigation(target);
      if (!resolved || !this.#inRange(resolved.index)) throw new Error('The target is not in this book');
      await this.renderer.goTo(resolved);
      this.history.pushState(target);
      return resolved;
    } catch (e) {
      console.error(e);
      console.error(`Could not go to ${target}`);
      return undefined;
    }
  }

  /**
   * Shows the position at a fraction of the book's weight. Needs the progress calculators.
   * @param {number} fraction
   */
  async goToFraction(fraction) {
    const [index, anchor] = this.#requireProgress().getSection(fraction);
    await this.renderer.goTo({ index, anchor });
    this.history.pushState({ fraction });
  }

  /** Shows the body-matter landmark, or else the first linear section. */
  async goToTextStart() {
    const book = this.book;
    const landmark = book.landmarks?.find(({ type }) => type?.includes('bodymatter') || type?.includes('text'));
    if (landmark?.href && await this.goTo(landmark.href)) return;
    return this.goTo(book.sections.findIndex(s => s.linear !== 'no'));
  }

  /** @param {number} [distance] */
  async next(distance) { return this.renderer?.next(distance); }
  /** @param {number} [distance] */
  async prev(distance) { return this.renderer?.prev(distance); }
  /** Left turns forward in a right-to-left book and backward otherwise; `dir` is read at each call. */
  goLeft() { return this.book?.dir === 'rtl' ? this.next() : this.prev(); }
  /** Right turns backward in a right-to-left book and forward otherwise. */
  goRight() { return this.book?.dir === 'rtl' ? this.prev() : this.next(); }

  /** The section boundaries as book fractions, each raised by the machine epsilon. */
  getSectionFractions() {
    return (this.#sectionProgress?.sectionFractions ?? []).map(x => x + Number.EPSILON);
  }

  /**
   * The TOC item and page item of any position.
   * @param {number} index @param {Range | null} [range]
   */
  getProgressOf(index, range) {
    return {
      tocItem: this.#tocProgress?.getProgress(index, range),
      pageItem: this.#pageProgress?.getProgress(index, range),
    };
  }

  /**
   * The TOC item of a target, found in a detached copy of its section's document.
   * @param {any} target
   */
  async getTOCItemOf(target) {
    try {
      const resolved = await this.resolveNavigation(target);
      if (!resolved || !this.#inRange(resolved.index)) return undefined;
      const section = this.book.sections[resolved.index];
      const doc = await section.createDocument?.();
      if (!doc) return this.#tocProgress?.getProgress(resolved.index);
      /** @type {any} */
      let anchor = resolved.anchor;
      if (typeof anchor === 'function') anchor = anchor(doc);
      let range;
      if (anchor?.startContainer) range = anchor;
      else if (anchor?.nodeType === 1) { range = doc.createRange(); range.selectNode(anchor); }
      return this.#tocProgress?.getProgress(resolved.index, range);
    } catch (e) {
      console.error(e);
      console.error(`Could not get ${target}`);
      return undefined;
    }
  }

  /** Shows a target and selects its range. @param {any} target */
  async select(target) {
    try {
      const resolved = await this.resolveNavigation(target);
      if (!resolved) return;
      await this.renderer.goTo({ ...resolved, select: true });
      this.history.pushState(target);
    } catch (e) {
      console.error(e);
      console.error(`Could not go to ${target}`);
    }
  }

  /** Clears the selection in every loaded document. */
  deselect() {
    for (const { doc } of this.renderer?.getContents?.() ?? []) doc?.defaultView?.getSelection()?.removeAllRanges();
  }

  // --- search -------------------------------------------------------------------------------

  /** @type {BookSearch | null} */
  #search = null;

  /**
   * Searches the whole book, or the section `index`, for a query, folding text and query with
   * `tables` (see search.js). An async generator of `{ progress }` and `{ index, results }`
   * records; a later search or `clearSearch` ends it. Hits of the query are marked in every
   * section shown from now on, until `clearSearch`.
   * @param {{ query: string, tables?: import('./search.js').Folding, index?: number }} options
   */
  search(options) {
    if (!this.book) throw new Error('No book is open');
    this.#search ??= new BookSearch(this.book, {
      tocItems: index => this.#tocProgress?.entries?.[index],
      getFragment: (doc, fragment) => this.#tocProgress?.getFragment?.(doc, fragment) ?? null,
    });
    const run = this.#search.search(options);
    for (const { doc, index } of this.renderer?.getContents?.() ?? []) this.#search.mark(doc, index);
    return run;
  }

  /**
   * Shows a search result and marks it as the chosen hit.
   * @param {import('./search.js').SearchResult} result
   */
  async goToSearchResult(result) {
    if (!this.#search || !this.renderer || !this.#inRange(result?.index)) return;
    const anchor = this.#search.choose(result);
    await this.renderer.goTo({ index: result.index, anchor: doc => anchor(doc) ?? result.fraction });
  }

  /** Ends a running search and removes its marks. */
  clearSearch() {
    this.#search?.clear(this.renderer?.getContents?.() ?? []);
  }

  // --- media overlays (created when a book has them; this application never starts playback)

  /** @param {Book} book */
  #startMediaOverlay(book) {
    try {
      const player = book.getMediaOverlay();
      if (!player?.addEventListener) return;
      this.#mediaOverlay = player;
      const { activeClass, playbackActiveClass } = book.media ?? {};
      /** @type {Element | null} */
      let active = null;
      player.addEventListener('highlight', async e => {
        const resolved = await this.resolveNavigation(e.detail?.text);
        if (!resolved || !this.renderer) return;
        await this.renderer.goTo(resolved);
        const content = this.renderer.getContents().find(c => c.index === resolved.index);
        /** @type {any} */
        const el = typeof resolved.anchor === 'function' ? resolved.anchor(content?.doc) : resolved.anchor;
        if (!el?.classList) return;
        active = el;
        if (activeClass) el.classList.add(activeClass);
        if (playbackActiveClass) el.ownerDocument.documentElement.classList.add(playbackActiveClass);
      });
      player.addEventListener('unhighlight', () => {
        if (!active) return;
        if (activeClass) active.classList.remove(activeClass);
        if (playbackActiveClass) active.ownerDocument.documentElement.classList.remove(playbackActiveClass);
        active = null;
      });
    } catch (e) {
      console.warn(e);
    }
  }
}

if (!customElements.get('ink-view')) customElements.define('ink-view', View);
