// The shelf screen: sorting, status tabs, search, the continue-reading panel, the grid of book
// cards and the navigation between shelf, books being read and store. It draws the library's
// books and draws again whenever the library changes; opening a book is the app's to wire.
// It is one unit (past 800 lines) because the kept order, the search texts, the card cache and
// the grid's blocks all serve the one redraw and share its state.
import { store } from '../../library/db.js';
import { books, onLibrary } from '../../library/library.js';
import { $, $$, esc, pct, coverHTML, forgetCover, STATUS_LABEL } from '../ui.js';
import { renderStats } from './stats.js';
import { inScope, scopeLabel, renderSide, renderSelbar, isSelecting, isSelected, toggleSelect, forgetSelected } from './organize.js';
import { openEdit } from './details.js';

/**
 * Shelf page state: the status tab, the navigation item and the side-group scope.
 * @type {{ filter: 'all' | 'reading' | 'done' | 'want', view: 'shelf' | 'reading' | 'store' | 'sync' | 'catalogs', scope: { type: string, value: string } | null }}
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

/**
 * Recency order, newest first: `lastReadAt`, or `addedAt` for a book never read.
 * @param {any} a
 * @param {any} b
 * @returns {number}
 */
export const byRecency = (a, b) => recency(b) - recency(a);

const COMPARE = {
  recent: byRecency,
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
let orderCache = { mode: '', refs: [], values: [], order: [] };
const NF = 6;

/**
 * An order with one book moved to where its new values put it (the rest keep their places); ties
 * go by place in `books`, as in the stable sort.
 * @param {any[]} order
 * @param {any} book
 */
function reposition(order, book) {
  const cmp = COMPARE[sortMode()];
  const pos = new Map(books.map((b, i) => [b, i]));
  const out = order.filter(b => b !== book);
  const at = pos.get(book);
  let lo = 0;
  let hi = out.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((cmp(out[mid], book) || pos.get(out[mid]) - at) > 0) hi = mid;
    else lo = mid + 1;
  }
  out.splice(lo, 0, book);
  return out;
}

/**
 * The whole library in the selector's order, sorted again only when something it uses changed.
 * One edited book (a saved title) is moved into place, removed books are left out, instead of
 * sorting the whole library again.
 */
function libraryOrder() {
  const mode = sortMode();
  const c = orderCache;
  const n = books.length;
  const v = c.values;
  const same = (b, j) => v[j] === b.lastReadAt && v[j + 1] === b.addedAt && v[j + 2] === b.title
    && v[j + 3] === b.series && v[j + 4] === b.seriesNo && v[j + 5] === b.author;
  /** @type {any[] | null} */
  let order = null;
  if (c.mode === mode && c.refs.length === n) {
    let changed = -1;
    let ok = true;
    for (let i = 0, j = 0; ok && i < n; i++, j += NF) {
      const b = books[i];
      if (c.refs[i] !== b) ok = false;
      else if (!same(b, j)) {
        if (changed >= 0) ok = false;
        else changed = i;
      }
    }
    if (ok && changed < 0) return c.order;
    if (ok) order = reposition(c.order, books[changed]);
  } else if (c.mode === mode && n < c.refs.length) {
    // only removals: the remaining books, unchanged and in the same relative order
    let i = 0;
    let ok = true;
    for (let k = 0; ok && k < c.refs.length; k++) {
      if (i < n && c.refs[k] === books[i]) {
        ok = same(books[i], k * NF);
        i++;
      }
    }
    if (ok && i === n) {
      const kept = new Set(books);
      order = c.order.filter(b => kept.has(b));
    }
  }
  order ??= sorted(books);
  const values = new Array(n * NF);
  for (let i = 0, j = 0; i < n; i++, j += NF) {
    const b = books[i];
    values[j] = b.lastReadAt;
    values[j + 1] = b.addedAt;
    values[j + 2] = b.title;
    values[j + 3] = b.series;
    values[j + 4] = b.seriesNo;
    values[j + 5] = b.author;
  }
  orderCache = { mode, refs: books.slice(), values, order };
  return order;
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

// The grid is cut into blocks of whole rows (`grid-chunk`, each a grid with the same columns).
// Blocks outside the window skip layout and painting, and their cards are only put in when
// the block comes within a window's height of the visible part; so a redraw of thousands of
// books costs about as much as the rows on screen. A heading always starts a new block, as it
// starts a new row in a single grid. The block elements stay from one redraw to the next: a
// redraw (a keystroke in the search box) gives each block its new books and touches only the
// blocks whose books changed, so the page changes in a few places instead of being rebuilt.
const MIN_CELL = 128;
const COL_GAP = 24;
const ROW_GAP = 30;
const CHUNK_ROWS = 4;
const HEADING_HEIGHT = 44;

/**
 * @typedef {{ el: HTMLElement, label: string | null, books: any[], filled: boolean, size: string }} Block
 */
/** @type {Block[]} */
let blocks = [];
/** Hidden blocks after the shown ones, in page order, for reuse. @type {Block[]} */
let spare = [];
/** @type {WeakMap<Element, Block>} */
const blockOf = new WeakMap();
/** What the grid shows: books, and heading labels (strings) before their groups. */
let gridItems = [];
let gridCols = 0;
/** @type {IntersectionObserver | null} */
let nearWindow = null;

/** The number of columns the grid has at its current width (as `repeat(auto-fill, …)` makes them). */
function columnsNow() {
  const width = $('#grid').clientWidth;
  if (!width) return gridCols || 6;
  return Math.max(1, Math.floor((width + COL_GAP) / (MIN_CELL + COL_GAP)));
}

/**
 * The books the grid shows now, in order (whether or not their cards are in the page yet).
 * @returns {any[]}
 */
export const shownBooks = () => gridItems.filter(x => typeof x !== 'string');

/**
 * Puts a block's heading and cards into it, in place of whatever it held.
 * @param {Block} block
 */
function fill(block) {
  if (block.filled) return;
  block.filled = true;
  waiting.delete(block);
  nearWindow?.unobserve(block.el);
  const els = cardElements(block.books);
  if (block.label !== null) {
    const h = document.createElement('h2');
    h.className = 'group-head';
    h.textContent = block.label;
    els.unshift(h);
  }
  block.el.replaceChildren(...els);
}

/**
 * Swaps the cards of a filled block whose content changed (a new status, a new cover).
 * @param {Block} block
 */
function refresh(block) {
  const els = cardElements(block.books);
  const old = block.el.children;
  const first = block.label !== null ? 1 : 0;
  for (let i = 0; i < els.length; i++) {
    if (old[first + i] !== els[i]) old[first + i].replaceWith(els[i]);
  }
}

/**
 * Lays the grid out as blocks for these items; fills at once the blocks that will be on screen.
 * @param {any[]} items books, and heading labels before their groups
 */
function drawGrid(items) {
  const grid = $('#grid');
  const view = $('#shelfView');
  // Read every size before changing anything, so the page is laid out once.
  const cols = columnsNow();
  const width = grid.clientWidth;
  const gridTop = grid.offsetTop;
  const from = view.scrollTop - 200;
  const to = view.scrollTop + view.clientHeight + 200;
  gridCols = cols;
  gridItems = items;
  lastDrawn = performance.now();
  const cellWidth = Math.max(MIN_CELL, (width - (cols - 1) * COL_GAP) / cols);
  const rowH = Math.round(cellWidth * 7 / 5 + 84); // estimated card height (cover, title, lines)
  const perBlock = cols * CHUNK_ROWS;

  /** @type {Block[]} */
  const added = [];
  let n = 0;
  let y = gridTop;
  /**
   * Gives the next block these books, reusing the block element of the same place.
   * @param {string | null} label
   * @param {any[]} list
   */
  const place = (label, list) => {
    let block = blocks[n];
    if (!block && spare.length) {
      block = /** @type {Block} */ (spare.shift());
      block.el.hidden = false;
      block.label = label;
      block.books = list;
      blocks.push(block);
    } else if (!block) {
      block = { el: document.createElement('div'), label, books: list, filled: false, size: '' };
      block.el.className = 'grid-chunk';
      blockOf.set(block.el, block);
      blocks.push(block);
      added.push(block);
    } else if (block.label !== label || !sameShown(block.books, list)) {
      block.label = label;
      block.books = list;
      block.filled = false;
    } else if (block.filled) {
      refresh(block);
    }
    n++;
    const rows = Math.ceil(list.length / cols);
    const height = rows * rowH + Math.max(0, rows - 1) * ROW_GAP + (label !== null ? HEADING_HEIGHT : 0);
    const size = `auto ${Math.round(cellWidth * cols)}px auto ${height}px`;
    if (block.size !== size) {
      block.el.style.containIntrinsicSize = size;
      block.size = size;
    }
    // Blocks the window will show (by estimated height) are filled now, the rest on approach;
    // a block that now holds other books is emptied until then.
    if (!block.filled) {
      if (y + height >= from && y <= to) fill(block);
      else {
        if (block.el.firstChild) block.el.replaceChildren();
        nearWindow?.observe(block.el);
      }
    }
    y += height + ROW_GAP;
  };

  let label = null;
  let list = [];
  let started = false;
  for (const item of items) {
    if (typeof item === 'string') {
      if (started) place(label, list);
      label = item;
      list = [];
      started = true;
    } else {
      if (started && list.length >= perBlock) {
        place(label, list);
        label = null;
        list = [];
      }
      list.push(item);
      started = true;
    }
  }
  if (started) place(label, list);

  // Blocks past the end are hidden and kept for a longer list (the next keystroke may bring
  // the books back), which costs the page less than removing and making them again.
  const gone = blocks.splice(n);
  for (const b of gone) {
    waiting.delete(b);
    if (b.filled || b.el.firstChild) {
      b.el.replaceChildren();
      b.filled = false;
      nearWindow?.observe(b.el);
    }
    b.label = null;
    b.books = [];
    b.el.hidden = true;
  }
  spare = [...gone, ...spare];
  if (added.length) grid.append(...added.map(b => b.el));
}

// Blocks near the window but out of sight are filled once the grid has not been redrawn for a
// moment: while someone types in the search box, each keystroke draws only what is seen.
const SETTLE_MS = 250;
/** @type {Set<Block>} */
const waiting = new Set();
let lastDrawn = 0;
let waitTimer = 0;

/** Fills the waiting blocks when the grid has settled. */
function fillLater() {
  if (waitTimer) return;
  waitTimer = window.setTimeout(() => {
    waitTimer = 0;
    if (performance.now() - lastDrawn < SETTLE_MS) {
      fillLater();
      return;
    }
    const now = [...waiting];
    waiting.clear();
    for (const block of now) if (block.el.isConnected) fill(block);
  }, Math.max(0, lastDrawn + SETTLE_MS - performance.now()));
}

/** Sets up the fill-on-approach observer and re-cuts the grid when its column count changes. */
function watchGrid() {
  const view = $('#shelfView');
  nearWindow = new IntersectionObserver(entries => {
    for (const e of entries) {
      const block = blockOf.get(e.target);
      if (!block) continue;
      if (!e.isIntersecting) {
        waiting.delete(block);
        continue;
      }
      // The margin is a window's height above and below the visible part.
      const root = e.rootBounds;
      const h = root ? root.height / 3 : 0;
      const r = e.boundingClientRect;
      if (!root || (r.bottom > root.top + h && r.top < root.bottom - h)) fill(block);
      else {
        waiting.add(block);
        fillLater();
      }
    }
  }, { root: view, rootMargin: '100% 0px' });
  // The grid is re-cut in the next frame: re-cutting inside the notification would resize the
  // observed grid within the same update, which the engine reports as a resize loop.
  let pending = 0;
  new ResizeObserver(() => {
    if (pending) return;
    pending = requestAnimationFrame(() => {
      pending = 0;
      if (gridCols && columnsNow() !== gridCols) drawGrid(gridItems);
    });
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

// Lower-cased searchable text of each record (title, author, translator, publisher, series and
// tags, joined by NUL), kept by its place in the library order and made again only when the
// record there or one of those fields changed, so a keystroke in the search box is one
// substring test per book.
const SEARCHED = ['title', 'author', 'translator', 'publisher', 'series'];
/** @type {{ recs: any[], from: any[][], text: string[] }} */
const haystacks = { recs: [], from: [], text: [] };

/**
 * The searchable text of the record at a place in the library order.
 * @param {any} b
 * @param {number} i
 * @returns {string}
 */
function haystack(b, i) {
  const tags = Array.isArray(b.tags) ? b.tags : [];
  const h = haystacks;
  if (h.recs[i] === b) {
    const f = h.from[i];
    let same = f.length === SEARCHED.length + tags.length;
    for (let k = 0; same && k < SEARCHED.length; k++) same = f[k] === b[SEARCHED[k]];
    for (let k = 0; same && k < tags.length; k++) same = f[SEARCHED.length + k] === tags[k];
    if (same) return h.text[i];
  }
  const from = [...SEARCHED.map(k => b[k]), ...tags];
  const text = from.filter(v => typeof v === 'string').map(v => v.toLowerCase()).join('\0');
  h.recs[i] = b;
  h.from[i] = from;
  h.text[i] = text;
  return text;
}

/**
 * Whether a record (at a place in the library order) matches a lower-cased search text in one
 * of its searched fields.
 * @param {any} b
 * @param {number} i
 * @param {string} q
 */
function matches(b, i, q) {
  if (!q.includes('\0')) return haystack(b, i).includes(q);
  const has = v => typeof v === 'string' && v.toLowerCase().includes(q);
  return SEARCHED.some(k => has(b[k])) || (Array.isArray(b.tags) && b.tags.some(has));
}

/** The search box's text, trimmed and lower-cased. */
function query() {
  const search = /** @type {HTMLInputElement | null} */ ($('#search'));
  return (search?.value ?? '').trim().toLowerCase();
}

/**
 * Draws the grid of the books in scope with the status tab's status that match the search
 * text, in the selector's order (a heading before each group in the series and author modes).
 * @param {string} q
 */
function drawShown(q) {
  const status = state.view === 'reading' ? 'reading' : state.filter;
  const order = libraryOrder();
  if (haystacks.recs.length > order.length) {
    haystacks.recs.length = haystacks.from.length = haystacks.text.length = order.length;
  }
  const shown = [];
  for (let i = 0; i < order.length; i++) {
    const b = order[i];
    if (status !== 'all' && b.status !== status) continue;
    if (!inScope(b)) continue;
    if (q && !matches(b, i, q)) continue;
    shown.push(b);
  }

  const mode = sortMode();
  let items = shown;
  if (mode === 'series' || mode === 'author') {
    items = [];
    let last = null;
    for (const b of shown) {
      const label = mode === 'series' ? (b.series || NO_SERIES) : (b.author || NO_AUTHOR);
      if (label !== last) items.push(label);
      items.push(b);
      last = label;
    }
  }
  drawGrid(items);
}

/** The count of each status tab over the books in scope (the search text does not change them). */
function tabCounts() {
  const counts = { all: 0, reading: 0, done: 0, want: 0 };
  for (const b of books) {
    if (!inScope(b)) continue;
    counts.all++;
    if (Object.hasOwn(counts, b.status)) counts[b.status]++;
  }
  return counts;
}

/**
 * Shows the continue-reading panel for the book read last that is not finished, on the shelf
 * without a search text or a scope.
 * @param {string} q
 */
function drawContinue(q) {
  const cont = $('#continue');
  let next = null;
  if (state.view === 'shelf' && !q && !state.scope) {
    for (const b of books) {
      if (num(b.lastReadAt) && b.status !== 'done' && (!next || b.lastReadAt > next.lastReadAt)) next = b;
    }
  }
  if (cont.hidden !== !next) cont.hidden = !next;
  if (next) setHTML(cont, continueHTML(next));
}

/** Sets an element's text only when it differs, so an unchanged redraw leaves it alone. */
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

/** Redraws the whole shelf screen from `books` and the page state. */
export function renderShelf() {
  const q = query();
  drawShown(q);
  const counts = tabCounts();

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
    setText(tab.querySelector('.count'), String(counts[f] ?? 0));
  }

  drawContinue(q);

  setText($('#greeting'), greeting(new Date().getHours()));
  setText($('#shelfTitle'), state.view === 'reading' ? '正在讀'
    : state.scope ? scopeLabel(state.scope) : '我的書架');

  renderStats();
}

/**
 * Redraws what the search text changes: the grid and the continue-reading panel (and the
 * greeting, which follows the clock at every redraw). The tab counts, the side groups, the
 * selection bar and the figures count the whole library (or the scope), whatever the search
 * box holds, so a keystroke leaves them alone.
 */
function renderSearch() {
  const q = query();
  drawShown(q);
  drawContinue(q);
  setText($('#greeting'), greeting(new Date().getHours()));
}

/** Opens a book in the reader (handed over by the app). @type {(id: string) => void} */
let openBook = () => {};

let showStore = () => {};
let showSync = () => {};
let showCatalogs = () => {};

/**
 * Registers the bookstore's show operation, called each time the store screen is shown.
 * @param {() => void} fn
 */
export function onShowStore(fn) {
  showStore = fn;
}

/**
 * Registers the sync screen's show operation, called each time it is shown.
 * @param {() => void} fn
 */
export function onShowSync(fn) {
  showSync = fn;
}

/**
 * Registers the catalogs screen's show operation, called each time it is shown.
 * @param {() => void} fn
 */
export function onShowCatalogs(fn) {
  showCatalogs = fn;
}

/**
 * Switches between the shelf, the books being read, the store, the catalogs and the sync settings.
 * @param {'shelf' | 'reading' | 'store' | 'sync' | 'catalogs'} view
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
  $('#shelfView').hidden = view === 'store' || view === 'sync' || view === 'catalogs';
  $('#storeView').hidden = view !== 'store';
  const sync = $('#syncView');
  if (sync) sync.hidden = view !== 'sync';
  const catalogs = $('#catalogsView');
  if (catalogs) catalogs.hidden = view !== 'catalogs';
  if (view === 'shelf') state.filter = 'all';
  if (view === 'store') showStore();
  else if (view === 'sync') showSync();
  else if (view === 'catalogs') showCatalogs();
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
    openBook(opener.getAttribute('data-open'));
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
  openBook(t.getAttribute('data-open'));
}

/**
 * Wires the shelf's handlers once at start-up: it draws itself whenever the library changes, and
 * `open` opens a book in the reader.
 * @param {{ open: (id: string) => void }} access
 */
export function wireShelf({ open }) {
  openBook = open;
  onLibrary('change', renderShelf);
  onLibrary('remove', e => {
    forgetCover(e.detail);
    cards.delete(e.detail);
    forgetSelected(e.detail);
  });
  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey);
  $('#search').addEventListener('input', renderSearch);
  watchGrid();
  const sort = /** @type {HTMLSelectElement} */ ($('#sort'));
  sort.addEventListener('change', () => {
    store.set('sort', sort.value);
    renderShelf();
  });
}
