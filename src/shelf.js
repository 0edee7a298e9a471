// The shelf screen: the in-memory library, sorting, status tabs, search, the continue-reading
// panel, the grid of book cards and the navigation between shelf, books being read and store.
import { allBooks, deleteBook, store } from './db.js';
import { $, $$, esc, pct, coverHTML, forgetCover, STATUS_LABEL } from './ui.js';
import { renderStats } from './stats.js';
import { inScope, scopeLabel, renderSide, renderSelbar, isSelecting, isSelected, toggleSelect } from './organize.js';
import { openEdit } from './details.js';
import { openReader } from './reader.js';

/** The whole library in memory: the same record objects every screen changes in place. */
export const books = [];

/**
 * Shelf page state: the status tab, the navigation item and the side-group scope.
 * @type {{ filter: 'all' | 'reading' | 'done' | 'want', view: 'shelf' | 'reading' | 'store', scope: { type: string, value: string } | null }}
 */
export const state = { filter: 'all', view: 'shelf', scope: null };

/** The values of the sort selector. */
export const SORT_MODES = ['recent', 'zhuyin', 'stroke', 'added', 'series', 'author'];

/**
 * A collator for a locale, or plain zh-TW ordering when that locale cannot be built.
 * @param {string} locale
 */
function collator(locale) {
  try {
    return new Intl.Collator(locale);
  } catch {
    return new Intl.Collator('zh-TW');
  }
}

/** Zhuyin (bopomofo) ordering of Traditional Chinese; also used by the side groups. */
export const ZHUYIN = collator('zh-TW-u-co-zhuyin');
/** Stroke-count ordering of Traditional Chinese. */
export const STROKE = collator('zh-TW-u-co-stroke');

/** Stands in for a missing series or author: the collation puts it after every other text. */
const LAST = '\uFFFF';
const NO_SERIES = '不屬於任何叢書';
const NO_AUTHOR = '作者不詳';

const num = v => Number(v) || 0;
const recency = b => num(b.lastReadAt) || num(b.addedAt);
const volume = b => {
  const n = Number(String(b.seriesNo ?? '').trim());
  return Number.isFinite(n) ? n : 0;
};
const byTitle = (a, b) => ZHUYIN.compare(a.title ?? '', b.title ?? '');

const COMPARE = {
  recent: (a, b) => recency(b) - recency(a),
  zhuyin: byTitle,
  stroke: (a, b) => STROKE.compare(a.title ?? '', b.title ?? ''),
  added: (a, b) => num(b.addedAt) - num(a.addedAt),
  series: (a, b) => ZHUYIN.compare(a.series || LAST, b.series || LAST) || volume(a) - volume(b) || byTitle(a, b),
  author: (a, b) => ZHUYIN.compare(a.author || LAST, b.author || LAST) || byTitle(a, b),
};

/**
 * The selector's sort mode; anything that is not one of the six modes sorts as "recent".
 * @returns {string}
 */
export function sortMode() {
  const v = /** @type {HTMLSelectElement | null} */ ($('#sort'))?.value;
  return Object.hasOwn(COMPARE, v) ? v : 'recent';
}

/**
 * A sorted copy of a list of records, by the selector's mode (stable).
 * @param {any[]} list
 * @returns {any[]}
 */
export function sorted(list) {
  return [...list].sort(COMPARE[sortMode()]);
}

// The whole library in the current order, reused while no sort-relevant field has changed.
// Filtering an order of the whole list gives the same result as sorting the filtered list
// (the sort is stable), and saves the collation work on every keystroke.
const SORT_FIELDS = ['lastReadAt', 'addedAt', 'title', 'series', 'seriesNo', 'author'];
const NF = SORT_FIELDS.length;
let orderCache = { mode: '', refs: [], values: [], order: [] };

function libraryOrder() {
  const mode = sortMode();
  const c = orderCache;
  let fresh = c.mode === mode && c.refs.length === books.length;
  for (let i = 0; fresh && i < books.length; i++) {
    const b = books[i];
    if (c.refs[i] !== b) fresh = false;
    for (let k = 0; fresh && k < NF; k++) if (c.values[i * NF + k] !== b[SORT_FIELDS[k]]) fresh = false;
  }
  if (!fresh) {
    const values = new Array(books.length * NF);
    books.forEach((b, i) => SORT_FIELDS.forEach((f, k) => { values[i * NF + k] = b[f]; }));
    orderCache = { mode, refs: [...books], values, order: sorted(books) };
  }
  return orderCache.order;
}

// Card elements by book id, rebuilt only when what the card shows has changed, so a redraw
// (every keystroke in the search box) re-arranges existing elements instead of re-parsing
// thousands of cards.
/** @type {Map<string, { shown: any[], el: Element }>} */
const cards = new Map();

/** What a card shows of a record; the card is rebuilt when any of it changes. */
const cardShows = (b, selected) => [
  b.title, b.author, b.status, b.status === 'reading' ? pct(b.progress) : '', b.series, b.seriesNo,
  b.cover instanceof Blob, selected,
];

const sameShown = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

/**
 * The markup of one book card.
 * @param {any} b
 * @param {boolean} selected
 */
function cardHTML(b, selected) {
  const id = esc(b.id);
  const title = esc(b.title);
  const state = b.status === 'reading' ? pct(b.progress) : esc(STATUS_LABEL[b.status] ?? '');
  const no = String(b.seriesNo ?? '');
  const series = b.series
    ? `<div class="card-series">${esc(b.series)}${no ? `・第 ${esc(no)} 集` : ''}</div>`
    : '';
  return `<div class="card${selected ? ' selected' : ''}" draggable="true" data-id="${id}">`
    + `<button type="button" class="card-more" aria-label="編輯 ${title} 的資料">⋯</button>`
    + `<div class="cover-btn" role="button" tabindex="0" data-open="${id}" aria-label="打開 ${title}">${coverHTML(b)}</div>`
    + `<div class="card-title">${title}</div>`
    + `<div class="card-meta">${esc(b.author || NO_AUTHOR)} · ${state}</div>${series}</div>`;
}

/**
 * Card elements for a list of books, from the cache where it is still current; the missing
 * ones are parsed from their markup in one go.
 * @param {any[]} list
 * @returns {Element[]}
 */
function cardElements(list) {
  const out = new Array(list.length);
  const missing = [];
  const markup = [];
  for (let i = 0; i < list.length; i++) {
    const b = list[i];
    const selected = isSelected(b.id);
    const shows = cardShows(b, selected);
    const hit = cards.get(b.id);
    if (hit && sameShown(hit.shown, shows)) {
      out[i] = hit.el;
    } else {
      missing.push([i, b.id, shows]);
      markup.push(cardHTML(b, selected));
    }
  }
  if (missing.length) {
    const tpl = document.createElement('template');
    tpl.innerHTML = markup.join('');
    const made = [...tpl.content.children];
    for (let j = 0; j < missing.length; j++) {
      const [i, id, shown] = missing[j];
      out[i] = made[j];
      cards.set(id, { shown, el: made[j] });
    }
  }
  if (cards.size > books.length) {
    const ids = new Set(books.map(b => b.id));
    for (const id of cards.keys()) if (!ids.has(id)) cards.delete(id);
  }
  return out;
}

// The grid is cut into blocks of whole rows (`grid-chunk`, each a grid with the same columns),
// so that the browser can skip the layout and painting of blocks outside the window: with
// thousands of books a redraw then costs about as much as the rows on screen. A heading always
// starts a new block, as it starts a new row in a single grid.
const MIN_CELL = 128;
const COL_GAP = 24;
const ROW_GAP = 30;
const CHUNK_ROWS = 8;
let gridCols = 0;
/** @type {Element[]} */
let gridItems = [];

/** The number of columns the grid has at its current width (as `repeat(auto-fill, …)` makes them). */
function columnsNow() {
  const width = $('#grid').clientWidth;
  if (!width) return gridCols || 6;
  return Math.max(1, Math.floor((width + COL_GAP) / (MIN_CELL + COL_GAP)));
}

/**
 * Puts the headings and cards into the grid, in blocks of whole rows.
 * @param {Element[]} items
 */
function drawGrid(items) {
  const grid = $('#grid');
  const cols = columnsNow();
  if (cols === gridCols && items.length === gridItems.length && items.every((n, i) => n === gridItems[i])) return;
  gridCols = cols;
  gridItems = items;
  const cellWidth = Math.max(MIN_CELL, (grid.clientWidth - (cols - 1) * COL_GAP) / cols);
  const rowHeight = Math.round(cellWidth * 7 / 5 + 84);
  // Take the old blocks out of the page first: moving cards between detached blocks is cheap.
  grid.replaceChildren();
  const blocks = [];
  let block = null;
  let cards = 0;
  let headed = false;
  const close = () => {
    if (!block) return;
    const rows = Math.ceil(cards / cols);
    const height = rows * rowHeight + Math.max(0, rows - 1) * ROW_GAP + (headed ? 44 : 0);
    block.style.containIntrinsicSize = `auto ${Math.round(cellWidth * cols)}px auto ${height}px`;
  };
  const open = () => {
    close();
    block = document.createElement('div');
    block.className = 'grid-chunk';
    blocks.push(block);
    cards = 0;
    headed = false;
  };
  for (const item of items) {
    if (item.classList.contains('group-head')) {
      open();
      headed = true;
    } else {
      if (!block || cards >= cols * CHUNK_ROWS) open();
      cards++;
    }
    /** @type {HTMLElement} */ (block).append(item);
  }
  close();
  grid.append(...blocks);
}

/** Cuts the grid again when a change of width changes its number of columns. */
function watchGridWidth() {
  new ResizeObserver(() => {
    if (gridCols && columnsNow() !== gridCols) drawGrid(gridItems.slice());
  }).observe($('#grid'));
}

/**
 * The markup of the continue-reading panel for a book.
 * @param {any} b
 */
function continueHTML(b) {
  const id = esc(b.id);
  const title = esc(b.title);
  const p = pct(b.progress);
  return `<div class="cont-cover" role="button" tabindex="0" data-open="${id}" aria-label="打開 ${title}">${coverHTML(b)}</div>`
    + '<div class="cont-body"><div class="eyebrow">繼續閱讀</div>'
    + `<div class="cont-title">${title}${b.chapter ? ` · <span class="cont-chapter">${esc(b.chapter)}</span>` : ''}</div>`
    + `<div class="cont-author">${esc(b.author || NO_AUTHOR)}</div>`
    + `<div class="cont-progress"><div class="bar"><i style="width:${p}"></i></div><span>${p}</span></div></div>`
    + `<button type="button" class="btn primary" data-open="${id}">接著讀</button>`;
}

/**
 * The greeting line for a local hour.
 * @param {number} hour
 */
export function greeting(hour) {
  if (hour < 5) return '夜深了，讀幾頁就睡吧';
  if (hour < 11) return '早安，配杯咖啡讀一點';
  if (hour < 18) return '午後，適合讀幾頁';
  return '晚上好，讀點什麼吧';
}

const lastHTML = new WeakMap();

/** Sets an element's markup only when it differs, so focus and state inside survive redraws. */
function setHTML(el, html) {
  if (lastHTML.get(el) !== html) {
    el.innerHTML = html;
    lastHTML.set(el, html);
  }
}

/** Redraws the whole shelf screen from `books` and the page state. */
export function renderShelf() {
  const search = /** @type {HTMLInputElement} */ ($('#search'));
  const q = (search?.value ?? '').trim().toLowerCase();
  const status = state.view === 'reading' ? 'reading' : state.filter;
  const has = v => typeof v === 'string' && v.toLowerCase().includes(q);
  const matches = b => has(b.title) || has(b.author) || has(b.translator) || has(b.publisher)
    || has(b.series) || (Array.isArray(b.tags) && b.tags.some(has));

  const shown = [];
  const counts = { all: 0, reading: 0, done: 0, want: 0 };
  const keep = new Set();
  for (const b of books) {
    if (!inScope(b)) continue;
    counts.all++;
    if (Object.hasOwn(counts, b.status)) counts[b.status]++;
    if (status !== 'all' && b.status !== status) continue;
    if (q && !matches(b)) continue;
    keep.add(b);
  }
  for (const b of libraryOrder()) if (keep.has(b)) shown.push(b);

  // Grid, with a heading before each group in the series and author modes.
  const mode = sortMode();
  const els = cardElements(shown);
  /** @type {Element[]} */
  let nodes = els;
  if (mode === 'series' || mode === 'author') {
    nodes = [];
    let last = null;
    shown.forEach((b, i) => {
      const label = mode === 'series' ? (b.series || NO_SERIES) : (b.author || NO_AUTHOR);
      if (label !== last) {
        const h = document.createElement('h2');
        h.className = 'group-head';
        h.textContent = label;
        nodes.push(h);
        last = label;
      }
      nodes.push(els[i]);
    });
  }
  drawGrid(nodes);

  const shelfView = $('#shelfView');
  shelfView.classList.toggle('selecting', isSelecting());
  renderSide();
  renderSelbar();

  const empty = books.length === 0;
  $('#empty').hidden = !empty;

  const tabs = $('#tabs');
  tabs.hidden = state.view === 'reading' || empty;
  for (const tab of $$('[data-filter]', tabs)) {
    const f = tab.dataset.filter;
    tab.classList.toggle('active', f === state.filter);
    tab.setAttribute('aria-selected', String(f === state.filter));
    tab.querySelector('.count').textContent = String(counts[f] ?? 0);
  }

  let next = null;
  for (const b of books) {
    if (num(b.lastReadAt) && b.status !== 'done' && (!next || b.lastReadAt > next.lastReadAt)) next = b;
  }
  const cont = $('#continue');
  const showNext = next && state.view === 'shelf' && !q && !state.scope;
  cont.hidden = !showNext;
  if (showNext) setHTML(cont, continueHTML(next));

  $('#greeting').textContent = greeting(new Date().getHours());
  $('#shelfTitle').textContent = state.view === 'reading' ? '正在讀'
    : state.scope ? scopeLabel(state.scope) : '我的書架';

  renderStats();
}

/** Reads every record into `books` and draws the shelf. */
export async function loadBooks() {
  const all = await allBooks();
  books.length = 0;
  for (const b of all) books.push(b);
  performance.mark('velmora:books-loaded');
  renderShelf();
  performance.mark('velmora:shelf-drawn');
}

/**
 * Removes a book from the library and from memory (the caller redraws).
 * @param {string} id
 */
export async function removeBook(id) {
  await deleteBook(id);
  forgetCover(id);
  cards.delete(id);
  const i = books.findIndex(b => b.id === id);
  if (i >= 0) books.splice(i, 1);
}

let showStore = () => {};

/**
 * Registers the bookstore's show operation, called each time the store screen is shown.
 * @param {() => void} fn
 */
export function onShowStore(fn) {
  showStore = fn;
}

/**
 * Switches between the shelf, the books being read and the store.
 * @param {'shelf' | 'reading' | 'store'} view
 */
export function setView(view) {
  state.view = view;
  state.scope = null;
  for (const item of $$('#nav [data-view]')) {
    const on = item.dataset.view === view;
    item.classList.toggle('active', on);
    if (on) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  $('#shelfView').hidden = view === 'store';
  $('#storeView').hidden = view !== 'store';
  if (view === 'shelf') state.filter = 'all';
  if (view === 'store') showStore();
  else renderShelf();
}

/**
 * The one click handler of the page: the card's "⋯" button, selection clicks, opening books,
 * navigation and the status tabs.
 * @param {MouseEvent} e
 */
function onClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const more = t.closest('.card-more');
  if (more) {
    const id = more.closest('.card')?.getAttribute('data-id');
    if (id) openEdit(id);
    return;
  }
  const card = t.closest('#grid .card');
  if (card && (isSelecting() || e.metaKey || e.ctrlKey || e.shiftKey)) {
    e.preventDefault();
    toggleSelect(card.getAttribute('data-id'));
    return;
  }
  const opener = t.closest('[data-open]');
  if (opener) {
    openReader(opener.getAttribute('data-open'));
    return;
  }
  const nav = t.closest('#nav [data-view]');
  if (nav) {
    setView(/** @type {any} */ (nav.getAttribute('data-view')));
    return;
  }
  const tab = t.closest('#tabs [data-filter]');
  if (tab) {
    state.filter = /** @type {any} */ (tab.getAttribute('data-filter'));
    renderShelf();
  }
}

/** Enter or Space on a focused cover opens its book. */
function onKey(e) {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  const t = e.target;
  if (!(t instanceof Element) || !t.matches('[role="button"][data-open]')) return;
  e.preventDefault();
  openReader(t.getAttribute('data-open'));
}

/** Wires the shelf's handlers once at start-up. */
export function wireShelf() {
  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey);
  $('#search').addEventListener('input', renderShelf);
  watchGridWidth();
  const sort = /** @type {HTMLSelectElement} */ ($('#sort'));
  sort.addEventListener('change', () => {
    store.set('sort', sort.value);
    renderShelf();
  });
}
