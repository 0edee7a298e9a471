// The reader screen: opens one shelf book over the window in an ink-view, keeps its position,
// progress, chapter and status saved, counts reading time, turns pages from keys, buttons and
// the slider, shows the table of contents and fades its chrome while the mouse rests.
import '../../engine/view.js';
import { getFile } from '../../library/db.js';
import { $, toast, langText, modalOpen } from '../ui.js';
import { books, saveBook, libraryChanged } from '../../library/library.js';
import { addReadingSeconds } from '../../library/stats.js';
import { parseBook } from '../../formats/dispatch.js';
import { typesetDoc, TEXT_ENGINE } from '../../reading/typeset.js';
import { loadConverter, convertDoc, conv } from '../../reading/convert.js';
import { loadPinyin } from '../../reading/zhuyin.js';
import { annotateDoc, drawReadings, AIDS } from '../../reading/reading-aid.js';
import { drawMarginals } from '../../reading/marginals.js';
import { settings, saveSettings, bookCSS, markVertical } from '../../reading/appearance.js';
import { applyThemeVars, syncSettingsUI, syncReadingAidUI, wireSettingsPanel } from './appearance-panel.js';
import { wireSearchPanel, openSearch, searchBookChanged } from './search-panel.js';
import { notesOnMount, notesOnDocument, notesOnRelocate, notesOnClose, wireNotes } from './notes-panel.js';
import { cardsOnMount, cardsOnDocument, cardsOnClose, wireCards } from './cards.js';

/**
 * The open book: the record (shared with the shelf), its view, the parsed Book and the file
 * it came from (kept for re-mounting); null while the reader is closed.
 * @type {{ rec: any, view: any, book: any, file: File } | null}
 */
export let current = null;

const SAVE_DELAY = 600;
const TICK_INTERVAL = 30000;
const MAX_TICK_SECONDS = 60;
const IDLE_DELAY = 2800;
const FONT_SETTLE_DELAY = 120;

/** Paginator attributes the reader sets on every mount. */
const RENDERER_ATTRIBUTES = {
  flow: 'paginated', margin: '68px', gap: '8%', animated: '',
  'max-inline-size': '760px', 'max-column-count': '2',
};

// Taken once: the page's own fonts, which every mount waits for.
const fontsReady = document.fonts?.ready ?? Promise.resolve();

let saveTimer = 0;
let tickTimer = 0;
let idleTimer = 0;
let lastTick = 0;

/**
 * What the app lends the reader: where a book's file comes from when this computer has none
 * (synchronisation brings it down), the place a book was read to on another computer, and what
 * to do after a book is closed.
 * @type {{ canFetch: () => boolean, missingFile: (id: string) => Promise<Blob | null>, laterPlace: (rec: any) => Promise<any>, closed: (rec: any) => void }}
 */
const hooks = { canFetch: () => false, missingFile: async () => null, laterPlace: async () => null, closed: () => {} };

/**
 * Lends the reader the app's hooks (see `hooks`).
 * @param {Partial<typeof hooks>} given
 */
export function setReaderHooks(given) {
  Object.assign(hooks, given);
}

const readerEl = () => $('#reader');
const isShown = () => !readerEl()?.hidden;

/**
 * Opens the shelf book with this id.
 * @param {string} id
 */
export async function openReader(id) {
  const rec = books.find(b => b.id === id);
  if (!rec) return;
  let stored;
  try {
    stored = await getFile(id);
  } catch (e) {
    console.error(e);
  }
  if (!stored && hooks.canFetch()) {
    // a book added on another computer: its file comes down now
    toast('正在從同步伺服器下載這本書…', 60000);
    try {
      stored = await hooks.missingFile(id);
    } catch (e) {
      console.error(e);
    }
    if (stored) toast('書下載好了', 1500);
  }
  if (!stored) {
    toast('找不到這本書的檔案');
    return;
  }
  applyThemeVars();
  $('#readerTitle').textContent = rec.title;
  readerEl().hidden = false;
  hidePanels();
  syncSettingsUI();
  syncReadingAidUI(rec.readingAid);
  wake();
  const file = stored instanceof File ? stored : new File([stored], rec.fileName || 'book', { type: stored.type });
  try {
    await mountView(rec, file, rec.cfi);
  } catch (e) {
    console.error(e);
    toast('這本書打不開');
    await closeReader();
    return;
  }
  clearInterval(tickTimer);
  lastTick = Date.now();
  tickTimer = window.setInterval(tick, TICK_INTERVAL);
  hooks.laterPlace(rec).then(place => { if (place) offerPlace(rec, place); }, e => console.warn(e));
}

/** Seconds read since `lastTick`, rounded (halves up) and capped. */
function secondsSinceTick(now) {
  return Math.min(MAX_TICK_SECONDS, Math.max(0, Math.floor((now - lastTick) / 1000 + 0.5)));
}

function tick() {
  const now = Date.now();
  if (!document.hidden) addReadingSeconds(secondsSinceTick(now));
  lastTick = now;
}

/**
 * Parses the file and mounts it in a fresh view at `location`.
 * @param {any} rec @param {File} file @param {string | null | undefined} location
 */
export async function mountView(rec, file, location) {
  await fontsReady;
  if (settings.conv === 'twp') await loadConverter().catch(e => console.warn(e));
  if (AIDS.includes(rec.readingAid)) await loadPinyin().catch(e => console.warn(e));
  const book = await parseBook(file);
  if (settings.mode === 'vertical') book.dir = 'rtl';
  else if (settings.mode === 'horizontal') book.dir = 'ltr';

  if (current) {
    const previous = current;
    try { await previous.view.close(); } catch { /* ignored */ }
    try { await previous.book.destroy?.(); } catch { /* ignored */ }
  }
  const container = $('#book');
  container.replaceChildren();
  const view = /** @type {any} */ (document.createElement('ink-view'));
  container.append(view);
  view.addEventListener('load', e => prepareDocument(view, e.detail.doc, e.detail.index));
  view.addEventListener('relocate', e => onRelocate(e.detail));
  try {
    await view.open(book);
  } catch (e) {
    try { await book.destroy?.(); } catch { /* ignored */ }
    throw e;
  }
  const renderer = view.renderer;
  if (renderer?.setStyles) {
    for (const [name, value] of Object.entries(RENDERER_ATTRIBUTES)) renderer.setAttribute(name, value);
    renderer.setStyles(bookCSS());
  }
  current = { rec, view, book, file };
  searchBookChanged();
  renderTOC(book.toc);
  await notesOnMount(view, rec);
  cardsOnMount(view);
  await view.init({ lastLocation: location || undefined, showTextStart: !location });
}

/**
 * The per-document hook: conversion, typesetting, keys, mouse and late fonts. Fixed-layout
 * pages keep their own setting: the typesetter's changes would move text out of place.
 */
function prepareDocument(view, doc, index) {
  notesOnDocument(view, doc, index);
  convertDoc(doc);
  markVertical(doc);
  if (settings.typeset === 'on' && settings.mode !== 'original' && !view.isFixedLayout) {
    const lang = doc.documentElement?.getAttribute('lang') ?? '';
    const quotes = settings.conv === 'twp' || !/^zh-(hans|cn|sg)/i.test(lang);
    typesetDoc(doc, { vertical: settings.mode === 'vertical', quotes, sideways: TEXT_ENGINE.uprightShift > 0 });
  }
  showReadings(view, doc);
  doc.addEventListener('keydown', handleKey);
  doc.addEventListener('mousemove', wake);
  cardsOnDocument(view, doc);
  let fontTimer = 0;
  doc.fonts?.addEventListener('loadingdone', () => {
    clearTimeout(fontTimer);
    fontTimer = window.setTimeout(() => current?.view.renderer?.render?.(), FONT_SETTLE_DELAY);
  });
}

/**
 * 注音 mode (the open book's choice, kept on its record): the reading of every character beside
 * it, put in after conversion and typesetting so that it reads the text as shown.
 */
function showReadings(view, doc) {
  const aid = current?.view === view ? current.rec.readingAid : '';
  if (!AIDS.includes(aid) || view.isFixedLayout) return;
  try {
    annotateDoc(doc, { aid });
  } catch (e) {
    console.warn(e);
  }
}

/** The 注音 segment: keeps the choice on the book's record, loads the readings, lays the book out again. */
async function changeReadingAid(value) {
  if (!current) return;
  const rec = current.rec;
  rec.readingAid = AIDS.includes(value) ? value : '';
  syncReadingAidUI(rec.readingAid);
  saveBook(rec, { quiet: true }).catch(e => console.error(e));
  if (rec.readingAid) {
    try {
      await loadPinyin();
    } catch (e) {
      console.warn(e);
      toast('注音資料載入失敗');
    }
  }
  await remount();
}

/** Keeps the record, the foot bar and the TOC marks up to date after every movement. */
function onRelocate(detail) {
  if (!current) return;
  const rec = current.rec;
  if (rec.readingAid && detail.range) {
    try {
      drawReadings(detail.range.startContainer.ownerDocument, detail.range);
    } catch (e) {
      console.warn(e);
    }
  }
  if (detail.fraction != null) rec.progress = detail.fraction;
  if (detail.cfi != null) rec.cfi = detail.cfi;
  if (detail.tocItem?.label) rec.chapter = conv(langText(detail.tocItem.label));
  rec.lastReadAt = Date.now();
  if (rec.status === 'want' && rec.progress > 0.01) rec.status = 'reading';
  if (rec.progress >= 0.985) rec.status = 'done';
  drawMarginals(rec, current.view.renderer);
  $('#pctLabel').textContent = `${Math.floor(rec.progress * 100 + 0.5)}%`;
  $('#chapLabel').textContent = rec.chapter || '';
  const slider = /** @type {HTMLInputElement} */ ($('#progress'));
  if (document.activeElement !== slider) slider.value = String(Math.floor(rec.progress * 1000 + 0.5));
  for (const button of $('#toc').querySelectorAll('button')) {
    button.classList.toggle('cur', button.textContent === rec.chapter);
  }
  notesOnRelocate();
  clearTimeout(saveTimer);
  saveTimer = window.setTimeout(() => { saveTimer = 0; saveBook(rec, { quiet: true }).catch(e => console.error(e)); }, SAVE_DELAY);
}

/** Saves and leaves the reader. */
export async function closeReader() {
  if (current) {
    const { rec, view, book } = current;
    addReadingSeconds(secondsSinceTick(Date.now()));
    // the view is closed before the write so that a relocation it still reports (the end of a
    // turn) lands in the record instead of starting another save after the reader has closed
    try { await view.close(); } catch { /* ignored */ }
    clearTimeout(saveTimer);
    saveTimer = 0;
    try { await saveBook(rec, { quiet: true }); } catch (e) { console.error(e); }
    try { await book.destroy?.(); } catch { /* ignored */ }
  }
  const closed = current?.rec;
  clearInterval(tickTimer);
  tickTimer = 0;
  current = null;
  hideOffer();
  notesOnClose();
  cardsOnClose();
  $('#book')?.replaceChildren();
  if (readerEl()) readerEl().hidden = true;
  clearTimeout(idleTimer);
  libraryChanged('read');
  if (closed) hooks.closed(closed);
}

/** Takes away the offer to go to a place read elsewhere. */
function hideOffer() {
  $('#offerBar')?.remove();
}

/**
 * Offers to go to the place the open book was read to on another computer
 * ("在另一台電腦讀到〈第十二章〉，要跳過去嗎？") instead of moving there unasked.
 * @param {any} rec
 * @param {{ cfi: string, chapter?: string, progress?: number }} place
 */
export function offerPlace(rec, place) {
  if (!current || current.rec !== rec || !place?.cfi) return;
  hideOffer();
  const bar = document.createElement('div');
  bar.id = 'offerBar';
  bar.className = 'offer-bar';
  bar.setAttribute('role', 'alertdialog');
  const where = place.chapter ? `〈${place.chapter}〉` : `${Math.floor((place.progress ?? 0) * 100 + 0.5)}%`;
  const text = document.createElement('span');
  text.textContent = `在另一台電腦讀到${where}，要跳過去嗎？`;
  const go = document.createElement('button');
  go.type = 'button';
  go.className = 'btn primary';
  go.textContent = '跳過去';
  go.addEventListener('click', () => {
    hideOffer();
    current?.view.goTo(place.cfi)?.catch?.((/** @type {any} */ e) => console.warn(e));
  });
  const stay = document.createElement('button');
  stay.type = 'button';
  stay.className = 'btn';
  stay.textContent = '留在這裡';
  stay.addEventListener('click', hideOffer);
  bar.append(text, go, stay);
  readerEl()?.append(bar);
}

/** Re-opens the current book from its kept file at the record's position. */
export async function remount() {
  if (!current) return;
  const { rec, file } = current;
  try {
    await mountView(rec, file, keptPlace(current.view) ?? rec.cfi);
  } catch (e) {
    console.error(e);
    toast('這本書打不開');
  }
}

/**
 * The place the view keeps across layouts, as a CFI, or null. A layout change (a panel that
 * narrows the page, readings that widen the lines) moves the page's start, which is what the
 * record saves; laid out anew from that start, a book would drift a page back at every change.
 * @param {any} view
 * @returns {string | null}
 */
function keptPlace(view) {
  const anchor = view?.renderer?.anchor;
  if (!anchor || typeof anchor.collapsed !== 'boolean') return null;
  const shown = view.renderer.getContents?.().find(c => c.doc === anchor.startContainer.ownerDocument);
  if (!shown) return null;
  try {
    return view.getCFI(shown.index, anchor);
  } catch (e) {
    console.warn(e);
    return null;
  }
}

/** Swaps the open book's style text without reloading its documents. */
export function restyle() {
  current?.view.renderer?.setStyles?.(bookCSS());
}

/** @param {KeyboardEvent} e */
export function handleKey(e) {
  // a modal dialog over the reader (the quick-find palette) keeps its keys to itself
  if (!current || !isShown() || modalOpen()) return;
  // Ctrl/⌘+F searches the book, from the search field too
  if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'f' || e.key === 'F')) {
    e.preventDefault();
    openSearch();
    return;
  }
  const target = /** @type {HTMLElement} */ (e.target);
  if (target && /^(INPUT|SELECT|TEXTAREA)$/.test(target.tagName ?? '')) return;
  const view = current.view;
  switch (e.key) {
    case 'ArrowLeft': case 'h': view.goLeft(); break;
    case 'ArrowRight': case 'l': view.goRight(); break;
    case ' ': case 'PageDown': e.preventDefault(); view.next(); break;
    case 'PageUp': view.prev(); break;
    case 'Escape': closeReader(); break;
  }
}

/** Leaves the immersive state and restarts the idle timer. */
export function wake() {
  readerEl()?.classList.remove('immersive');
  clearTimeout(idleTimer);
  idleTimer = window.setTimeout(() => {
    if (PANELS.every(([panel]) => $(`#${panel}`).hidden)) readerEl()?.classList.add('immersive');
  }, IDLE_DELAY);
}

/** The side panels and their buttons; at most one panel is shown. */
const PANELS = [['tocPanel', 'tocBtn'], ['setPanel', 'setBtn'], ['searchPanel', 'searchBtn'], ['notesPanel', 'noteBtn']];

function hidePanels() {
  for (const [panel, button] of PANELS) {
    $(`#${panel}`).hidden = true;
    $(`#${button}`).classList.remove('on');
  }
}

function togglePanel(panelId, buttonId) {
  const panel = $(`#${panelId}`);
  const wasHidden = panel.hidden;
  hidePanels();
  if (wasHidden) {
    panel.hidden = false;
    $(`#${buttonId}`).classList.add('on');
  }
}

/**
 * The TOC tree flattened depth first, each entry with its depth.
 * @param {any[]} items @param {number} [depth]
 * @returns {{ item: any, depth: number }[]}
 */
export function flattenTOC(items, depth = 0) {
  return (items ?? []).flatMap(item => [{ item, depth }, ...flattenTOC(item.subitems, depth + 1)]);
}

function renderTOC(toc) {
  const list = $('#toc');
  const entries = flattenTOC(toc);
  if (!entries.length) {
    const note = document.createElement('p');
    note.className = 'muted';
    note.textContent = '這本書沒有目錄。';
    list.replaceChildren(note);
    return;
  }
  list.replaceChildren(...entries.map(({ item, depth }) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = conv(langText(item.label) || '（未命名）');
    if (depth > 0) b.classList.add('sub');
    b.addEventListener('click', () => current?.view.goTo(item.href)?.catch?.(e => console.warn(e)));
    return b;
  }));
}

/** Conversion segment: load the converter when asked for, then reopen the book either way. */
async function changeConv(value) {
  settings.conv = value;
  saveSettings();
  syncSettingsUI();
  if (value === 'twp') {
    try {
      await loadConverter();
    } catch (e) {
      console.warn(e);
      toast('繁簡轉換載入失敗');
    }
  }
  await remount();
}

/** Wires the reader's keys, buttons, slider, panels and settings; called once at start-up. */
export function wireReader() {
  document.addEventListener('keydown', handleKey);
  $('#reader').addEventListener('mousemove', wake);
  $('#backBtn').addEventListener('click', () => closeReader());
  $('#turnLeft').addEventListener('click', () => current?.view.goLeft());
  $('#turnRight').addEventListener('click', () => current?.view.goRight());
  $('#tocBtn').addEventListener('click', () => togglePanel('tocPanel', 'tocBtn'));
  $('#setBtn').addEventListener('click', () => togglePanel('setPanel', 'setBtn'));
  $('#searchBtn').addEventListener('click', () => togglePanel('searchPanel', 'searchBtn'));
  wireSearchPanel({
    getView: () => current?.view ?? null,
    show: () => { if ($('#searchPanel').hidden) togglePanel('searchPanel', 'searchBtn'); },
  });
  $('#noteBtn').addEventListener('click', () => togglePanel('notesPanel', 'noteBtn'));
  wireNotes();
  wireCards();
  const slider = /** @type {HTMLInputElement} */ ($('#progress'));
  slider.addEventListener('change', () => current?.view.goToFraction(Number(slider.value) / 1000));
  wireSettingsPanel({ restyle, remount, changeConv, changeReadingAid });
}
