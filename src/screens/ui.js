// Display helpers shared by every screen: element look-up, markup escaping, metadata
// flattening, percentages, the one-line notice and the book cover (generated or a picture).

/**
 * The first element of the page matching a selector.
 * @param {string} sel
 * @param {ParentNode} [root]
 * @returns {HTMLElement | null}
 */
export const $ = (sel, root = document) => root.querySelector(sel);

/**
 * Every element of the page matching a selector, as a list.
 * @param {string} sel
 * @param {ParentNode} [root]
 * @returns {HTMLElement[]}
 */
export const $$ = (sel, root = document) => /** @type {HTMLElement[]} */ ([...root.querySelectorAll(sel)]);

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

/**
 * A value as text safe to place in markup (text content or a double-quoted attribute).
 * @param {unknown} value
 * @returns {string}
 */
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"]/g, c => ESCAPES[c]);
}

/**
 * Flattens a metadata value (string, list, contributor or language map) to one display string.
 * @param {any} value
 * @returns {string}
 */
export function langText(value) {
  if (!value) return '';
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return value.map(langText).filter(Boolean).join('、');
  if (typeof value !== 'object') return String(value);
  if ('name' in value) return langText(value.name);
  const keys = Object.keys(value);
  const key = keys.find(k => k.toLowerCase().startsWith('zh')) ?? keys[0];
  return key === undefined ? '' : langText(value[key]);
}

/**
 * A fraction as a whole percentage, for example 0.426 → "43%".
 * @param {number} [fraction]
 * @returns {string}
 */
export function pct(fraction) {
  return `${Math.round((Number(fraction) || 0) * 100)}%`;
}

/**
 * A small unsigned 32-bit text hash (7, then ×31 + code unit per character); picks cover colours.
 * @param {string} text
 * @returns {number}
 */
export function hash(text) {
  let h = 7;
  for (const ch of String(text ?? '')) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return h;
}

/** Background and text colour pairs of the generated covers, picked by `hash(title) % 8`. */
export const COVER_COLORS = [
  ['#3e5a50', '#f4f3ee'],
  ['#e8e2d2', '#3a3426'],
  ['#8a3b2c', '#f6efe6'],
  ['#23262b', '#e8e4da'],
  ['#c9b48a', '#2e2718'],
  ['#d8ddd5', '#2f463b'],
  ['#5c4a6b', '#f1ecf4'],
  ['#2c4a7a', '#eef1f6'],
];

/** Display labels of the reading statuses. */
export const STATUS_LABEL = { want: '想讀', reading: '正在讀', done: '讀完了' };

/** Object URLs of cover pictures by book id: made on first display, kept until the book leaves. */
export const coverURLs = new Map();

/**
 * The object URL of a book's cover picture, made once per book.
 * @param {{ id: string, cover?: Blob | null }} rec
 * @returns {string}
 */
export function coverURL(rec) {
  let url = coverURLs.get(rec.id);
  if (!url) {
    url = URL.createObjectURL(rec.cover);
    coverURLs.set(rec.id, url);
  }
  return url;
}

/**
 * Revokes and forgets a book's cover URL (when the book leaves the library).
 * @param {string} id
 */
export function forgetCover(id) {
  const url = coverURLs.get(id);
  if (url) URL.revokeObjectURL(url);
  coverURLs.delete(id);
}

/**
 * The markup of a book's cover: its picture, or a generated cover with the title set vertically.
 * @param {{ id: string, title?: string, cover?: Blob | null }} rec
 * @returns {string}
 */
export function coverHTML(rec) {
  if (rec.cover instanceof Blob) {
    return `<div class="cover"><img src="${esc(coverURL(rec))}" alt="" loading="lazy" decoding="async"></div>`;
  }
  const [bg, fg] = COVER_COLORS[hash(rec.title ?? '') % 8];
  return `<div class="cover cover-gen" style="background:${bg};color:${fg}"><span class="cover-title">${esc(rec.title)}</span></div>`;
}

let toastTimer = 0;

/**
 * Shows a one-line notice at the bottom of the window, replacing any earlier one.
 * @param {string} message
 * @param {number} [ms] how long it stays, 2600 ms unless given
 */
export function toast(message, ms = 2600) {
  const el = $('#toast');
  if (!el) return;
  el.textContent = message;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = window.setTimeout(hideToast, ms);
}

/** Hides the notice line at once. */
export function hideToast() {
  clearTimeout(toastTimer);
  $('#toast')?.classList.remove('show');
}

/**
 * Whether a modal dialog (the palette, the details, the PDF notice) is open; it keeps the
 * page's own keys to itself.
 * @returns {boolean}
 */
export function modalOpen() {
  try {
    return document.querySelector('dialog:modal') !== null;
  } catch {
    return document.querySelector('dialog[open]') !== null;
  }
}
