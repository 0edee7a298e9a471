// The quick-find palette: a modal list over any screen (the reader included) that finds a book
// by a few letters of its title, author, series, tags, translator or publisher and opens it;
// with nothing typed it lists the books read last, so Enter alone continues the last book.
// Also the page's global keyboard shortcuts. The other screens are reached only through the
// callbacks app.js hands to `wirePalette`.
import { $, esc, pct, coverHTML, STATUS_LABEL, modalOpen } from './ui.js';

/**
 * What the palette and the shortcuts need from the other screens.
 * @typedef {object} PaletteDeps
 * @property {any[]} books the shelf's in-memory list (read at every render)
 * @property {(a: any, b: any) => number} byRecency the shelf's recency order, newest first
 * @property {(id: string) => Promise<void> | void} openReader
 * @property {() => Promise<void>} closeReader
 * @property {() => boolean} bookOpen whether a book is open in the reader
 * @property {() => void} showShelf shows the shelf screen, as its navigation item does
 * @property {() => boolean} isSelecting
 * @property {(on: boolean) => void} setSelecting
 * @property {() => boolean} hasScope
 * @property {() => void} clearScope
 */

/** Rows without a query, and at most with one. */
const RECENT_ROWS = 8;
const MAX_ROWS = 12;

/** @type {PaletteDeps | null} */
let deps = null;
/** The records of the rows drawn last, in order. */
let rows = [];
/** The index of the highlighted row. */
let sel = 0;
/** Whether the last key pressed in the palette belonged to an input method's composition. */
let composingKey = false;
/** Book openings run one after another, each after the previous one's reader has closed. */
let opening = Promise.resolve();

const dialog = () => /** @type {HTMLDialogElement} */ ($('#palette'));
const input = () => /** @type {HTMLInputElement} */ ($('#palQ'));
const list = () => $('#palList');

/**
 * Whether a key event belongs to an input method (Zhuyin, Cangjie…) that is composing text.
 * @param {KeyboardEvent} e
 */
const composing = e => e.isComposing || e.keyCode === 229;

/**
 * Whether a key event comes from a text field, where keys are typing.
 * @param {Event} e
 */
const typing = e => e.target instanceof Element && /^(INPUT|SELECT|TEXTAREA)$/.test(e.target.tagName);

/**
 * The rank of a record for a lower-cased query (0 best), or -1 when it does not match.
 * @param {any} b
 * @param {string} q
 * @returns {number}
 */
function rank(b, q) {
  const low = v => (typeof v === 'string' ? v.toLowerCase() : '');
  const has = v => low(v).includes(q);
  const title = low(b.title);
  if (title.startsWith(q)) return 0;
  if (title.includes(q)) return 1;
  if (has(b.author)) return 2;
  if (has(b.series) || (Array.isArray(b.tags) && b.tags.some(has))) return 3;
  if (has(b.translator) || has(b.publisher)) return 4;
  return -1;
}

/**
 * The result list for a query: by recency, the first 8 without a query; otherwise the matching
 * records by rank, recency kept within a rank, the first 12.
 * @param {any[]} books
 * @param {string} query the input's text (trimmed and lower-cased here)
 * @param {(a: any, b: any) => number} byRecency
 * @returns {any[]}
 */
export function results(books, query, byRecency) {
  const q = query.trim().toLowerCase();
  const recent = [...books].sort(byRecency);
  if (!q) return recent.slice(0, RECENT_ROWS);
  /** @type {any[][]} */
  const byRank = [[], [], [], [], []];
  for (const b of recent) {
    const r = rank(b, q);
    if (r >= 0) byRank[r].push(b);
  }
  return byRank.flat().slice(0, MAX_ROWS);
}

/**
 * The markup of one row.
 * @param {any} b
 * @param {number} i
 * @param {boolean} on
 */
function rowHTML(b, i, on) {
  const right = Number(b.progress) ? pct(b.progress) : (STATUS_LABEL[b.status] ?? '');
  const chapter = b.chapter ? `・讀到 ${esc(b.chapter)}` : '';
  return `<button type="button" class="pal-item${on ? ' on' : ''}" role="option" id="palOpt${i}"`
    + ` aria-selected="${on}" data-i="${i}" tabindex="-1">`
    + `<span class="pal-cover">${coverHTML(b)}</span>`
    + `<span class="pal-text"><span class="pal-title">${esc(b.title)}</span>`
    + `<span class="pal-sub">${esc(b.author || '作者不詳')}${chapter}</span></span>`
    + `<span class="pal-right">${esc(right)}</span></button>`;
}

/** Moves the highlight to the selected row and scrolls it into view, as little as needed. */
function showSelection() {
  const box = list();
  let target = null;
  for (const el of box.querySelectorAll('.pal-item')) {
    const on = Number(/** @type {HTMLElement} */ (el).dataset.i) === sel;
    el.classList.toggle('on', on);
    el.setAttribute('aria-selected', String(on));
    if (on) target = /** @type {HTMLElement} */ (el);
  }
  if (target) {
    input().setAttribute('aria-activedescendant', target.id);
    // the list is the rows' offset parent; a scrolled-to row keeps the list's padding around it
    const pad = parseFloat(getComputedStyle(box).paddingTop) || 0;
    const top = target.offsetTop - pad;
    const bottom = target.offsetTop + target.offsetHeight + pad;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (bottom > box.scrollTop + box.clientHeight) box.scrollTop = bottom - box.clientHeight;
  } else {
    input().removeAttribute('aria-activedescendant');
  }
}

/** Computes the result list for the current query and draws it. */
export function palRender() {
  if (!deps) return;
  rows = results(deps.books, input().value, deps.byRecency);
  sel = Math.max(0, Math.min(sel, rows.length - 1));
  const box = list();
  if (!rows.length) {
    box.innerHTML = `<div class="pal-empty">${deps.books.length ? '找不到這本書' : '書架還空著'}</div>`;
  } else {
    box.innerHTML = rows.map((b, i) => rowHTML(b, i, i === sel)).join('');
  }
  box.scrollTop = 0;
  showSelection();
}

/** Opens the palette (unless it is open already) with an empty query and the recency list. */
export function openPalette() {
  const d = dialog();
  if (!d || d.open) return;
  input().value = '';
  sel = 0;
  palRender();
  d.showModal();
  input().focus();
}

/**
 * Closes the palette and opens the selected row's book; with a book open in the reader, the
 * reader is closed first (its record saved) and the chosen book opened after that.
 */
function choose() {
  const b = rows[sel];
  if (!b || !deps) return;
  const { bookOpen, closeReader, openReader } = deps;
  dialog().close();
  opening = opening.then(async () => {
    if (bookOpen()) await closeReader();
    await openReader(b.id);
  }).catch(e => console.error('velmora: the chosen book could not be opened', e));
}

/** @param {KeyboardEvent} e */
function onInputKey(e) {
  // WebKit may leave the focus in the query after the palette closed: its keys are not ours then
  if (composing(e) || !dialog().open) return;
  switch (e.key) {
    case 'ArrowDown':
      e.preventDefault();
      sel = Math.min(sel + 1, rows.length - 1);
      showSelection();
      break;
    case 'ArrowUp':
      e.preventDefault();
      sel = Math.max(sel - 1, 0);
      showSelection();
      break;
    case 'Enter':
      e.preventDefault();
      choose();
      break;
  }
}

/**
 * The page's global shortcuts; the first row that applies wins.
 * @param {KeyboardEvent} e
 */
function onShortcut(e) {
  if (!deps || composing(e)) return;
  const command = e.metaKey || e.ctrlKey;
  const raw = typeof e.key === 'string' ? e.key : '';
  const key = raw.length === 1 ? raw.toLowerCase() : raw;
  if (command && key === 'k') {
    e.preventDefault();
    openPalette();
    return;
  }
  if (!$('#reader')?.hidden) return;
  if (command && key === 'o') {
    e.preventDefault();
    /** @type {HTMLInputElement | null} */ ($('#fileInput'))?.click();
    return;
  }
  if (command && key === 'f') {
    e.preventDefault();
    if ($('#shelfView')?.hidden) deps.showShelf();
    const search = /** @type {HTMLInputElement | null} */ ($('#search'));
    search?.focus();
    search?.select();
    return;
  }
  // A modal dialog (this palette, the details, the PDF notice) keeps Escape and "/" to itself.
  if (typing(e) || modalOpen()) return;
  if (key === '/' && !command) {
    e.preventDefault();
    openPalette();
    return;
  }
  if (key === 'Escape') {
    if (deps.isSelecting()) deps.setSelecting(false);
    else if (deps.hasScope()) deps.clearScope();
  }
}

/**
 * Wires the palette's keys and clicks and the page's shortcuts once at start-up.
 * @param {PaletteDeps} d
 */
export function wirePalette(d) {
  deps = d;
  const dlg = dialog();
  const q = input();
  q.addEventListener('input', () => {
    sel = 0;
    palRender();
  });
  q.addEventListener('keydown', onInputKey);
  // Escape is the dialog's own cancel, except while an input method composes with it.
  dlg.addEventListener('keydown', e => { composingKey = composing(e); }, true);
  dlg.addEventListener('cancel', e => {
    if (composingKey) e.preventDefault();
  });
  // A press that began inside (selecting the query's text, say) and ended on the backdrop
  // gives a click on the dialog too; only one that also began there closes the palette.
  let pressedOnBackdrop = false;
  dlg.addEventListener('mousedown', e => { pressedOnBackdrop = e.target === dlg; });
  dlg.addEventListener('click', e => {
    if (e.target === dlg) {
      if (pressedOnBackdrop) dlg.close();
      return;
    }
    const row = e.target instanceof Element ? e.target.closest('.pal-item') : null;
    if (!row) return;
    sel = Number(/** @type {HTMLElement} */ (row).dataset.i);
    choose();
  });
  document.addEventListener('keydown', onShortcut);
}
