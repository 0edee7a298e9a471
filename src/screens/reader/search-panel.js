// The reader's search panel: a query field, the hits of the open book grouped by chapter with a
// line of context each, their count, next and previous. Typing searches the whole book through
// the view (Simplified and Traditional, full- and half-width forms and case all match); choosing
// a hit shows it marked on the page; hiding the panel removes the marks.
import { $, langText } from '../ui.js';
import { conv } from '../../reading/convert.js';
import { loadFoldTables } from '../../reading/fold.js';
import { nextTask } from '../../engine/search.js';

/** Rows drawn at most; the count still covers every hit. */
const MAX_ROWS = 500;
/** Pause after the last key before a query is searched, in ms. */
const TYPE_DELAY = 220;
/** The progress line is shown only for searches that run longer than this, in ms. */
const PROGRESS_AFTER = 300;

/**
 * What the panel needs from the reader.
 * @typedef {object} SearchPanelDeps
 * @property {() => any} getView the open book's view, or null
 * @property {() => void} show   shows the panel (hiding the reader's other panels)
 */

/** @type {SearchPanelDeps | null} */
let deps = null;
/** @type {any[]} every hit of the last search, in book order */
let hits = [];
let chosen = -1;
let searchedQuery = '';
/** The view the hits belong to. */
let searchedView = null;
let runs = 0;
let typeTimer = 0;

const panel = () => $('#searchPanel');
const input = () => /** @type {HTMLInputElement} */ ($('#searchQ'));

/** Shows the panel with the query field focused and its text selected. */
export function openSearch() {
  if (!deps?.getView()) return;
  if (panel().hidden) deps.show();
  input().focus();
  input().select();
}

/** Forgets the hits of a previous book or mount; a shown panel searches the new one again. */
export function searchBookChanged() {
  runs++;
  hits = [];
  chosen = -1;
  searchedView = null;
  searchedQuery = '';
  draw();
  if (!panel()?.hidden && input().value.trim()) search(input().value);
}

/**
 * Searches the open book for a query and draws the hits as they come. A newer query stops an
 * older one.
 * @param {string} query
 */
async function search(query) {
  const view = deps?.getView();
  const run = ++runs;
  hits = [];
  chosen = -1;
  searchedQuery = query.trim();
  searchedView = view;
  if (!view || !searchedQuery) {
    view?.clearSearch();
    draw();
    return;
  }
  draw('載入繁簡字表…');
  /** @type {import('../../engine/search.js').Folding | null} */
  let tables = null;
  try {
    tables = await loadFoldTables();
  } catch (e) {
    console.warn(e);
  }
  if (run !== runs) return;
  const started = performance.now();
  let lastDraw = 0;
  let progress = 0;
  try {
    for await (const step of view.search({ query: searchedQuery, tables: tables ?? [] })) {
      if (run !== runs) return;
      if ('results' in step) for (const hit of step.results) hits.push(hit);
      else progress = step.progress;
      const now = performance.now();
      // redraw at most every 100 ms, and at once for the first hits
      if (('results' in step && hits.length === step.results.length) || now - lastDraw > 100) {
        lastDraw = now;
        draw(now - started > PROGRESS_AFTER && progress < 1 ? `搜尋中…（${Math.floor(progress * 100)}%）` : '', false);
      }
    }
  } catch (e) {
    console.warn(e);
  }
  if (run !== runs) return;
  draw(tables ? '' : '繁簡字表載入失敗，只比對原字');
}

/** The chapter label of a hit, as the table of contents shows it. */
const chapterOf = hit => conv(langText(hit.tocItem?.label)) || `第 ${hit.index + 1} 節`;

/** The hits the rows were drawn for, how many are drawn, and the chapter of the last one. */
/** @type {any[] | null} */
let drawnFor = null;
let drawn = 0;
/** @type {string | null} */
let drawnChapter = null;
/** Whether the note that only the first rows are listed is drawn. */
let noted = false;
let appending = false;
/** Time rows may be added in one task before the page gets a turn, in ms. */
const ROWS_SLICE_MS = 6;

/**
 * Draws the count and the status line, and adds the rows of hits not drawn yet (all rows again
 * after a new search). "找不到" only once a search is over (`done`).
 * @param {string} [status] @param {boolean} [done]
 */
function draw(status = '', done = true) {
  const count = $('#searchCount');
  const list = $('#searchResults');
  if (!count || !list) return;
  const q = searchedQuery;
  $('#searchStatus').textContent = status;
  $('#searchStatus').hidden = !status;
  if (!q) count.textContent = '';
  else if (!hits.length) count.textContent = status || !done ? '' : '找不到';
  else count.textContent = chosen >= 0 ? `${chosen + 1} / ${hits.length}` : `共 ${hits.length} 筆`;
  for (const id of ['searchPrev', 'searchNext']) /** @type {HTMLButtonElement} */ ($(`#${id}`)).disabled = !hits.length;
  if (drawnFor !== hits) {
    drawnFor = hits;
    drawn = 0;
    drawnChapter = null;
    noted = false;
    list.replaceChildren();
  }
  addRows();
}

/**
 * Adds the rows still missing, a few milliseconds' worth per task, so that a search with many
 * hits never holds the page while its list is drawn.
 */
async function addRows() {
  if (appending) return;
  appending = true;
  try {
    for (;;) {
      const list = $('#searchResults');
      const want = Math.min(hits.length, MAX_ROWS);
      const noteDue = hits.length > MAX_ROWS && !noted;
      if (!list || drawnFor !== hits || (drawn >= want && !noteDue)) break;
      const started = performance.now();
      const rows = document.createDocumentFragment();
      while (drawn < want && performance.now() - started < ROWS_SLICE_MS) {
        const i = drawn++;
        const hit = hits[i];
        const chapter = chapterOf(hit);
        if (chapter !== drawnChapter) {
          const head = document.createElement('div');
          head.className = 'search-chapter';
          head.textContent = chapter;
          rows.append(head);
          drawnChapter = chapter;
        }
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'search-hit';
        b.dataset.i = String(i);
        if (i === chosen) b.classList.add('cur');
        const mark = document.createElement('mark');
        mark.textContent = conv(hit.excerpt.match);
        b.append(conv(hit.excerpt.pre), mark, conv(hit.excerpt.post));
        rows.append(b);
      }
      if (drawn === MAX_ROWS && hits.length > MAX_ROWS && !noted) {
        noted = true;
        const more = document.createElement('p');
        more.className = 'muted';
        more.textContent = `只列出前 ${MAX_ROWS} 筆，用「下一個」看其餘的`;
        rows.append(more);
      }
      list.append(rows);
      await nextTask();
    }
  } finally {
    appending = false;
  }
}

/**
 * Shows a hit and makes it the chosen one.
 * @param {number} i
 */
function choose(i) {
  const view = deps?.getView();
  if (!hits.length || !view || view !== searchedView) return;
  chosen = (i + hits.length) % hits.length;
  for (const b of $('#searchResults').querySelectorAll('.search-hit')) {
    b.classList.toggle('cur', Number(/** @type {HTMLElement} */ (b).dataset.i) === chosen);
  }
  $('#searchResults').querySelector('.search-hit.cur')?.scrollIntoView({ block: 'nearest' });
  $('#searchCount').textContent = `${chosen + 1} / ${hits.length}`;
  view.goToSearchResult(hits[chosen])?.catch?.(e => console.warn(e));
}

/** Goes to the next hit (or the previous with `step` −1). @param {number} [step] */
function step(step = 1) {
  if (!hits.length) return;
  choose(chosen < 0 ? (step > 0 ? 0 : hits.length - 1) : chosen + step);
}

/**
 * Wires the panel once at start-up.
 * @param {SearchPanelDeps} d
 */
export function wireSearchPanel(d) {
  deps = d;
  const q = input();
  const later = () => {
    clearTimeout(typeTimer);
    typeTimer = window.setTimeout(() => {
      if (q.value.trim() !== searchedQuery || deps?.getView() !== searchedView) search(q.value);
    }, TYPE_DELAY);
  };
  q.addEventListener('input', e => {
    if (/** @type {InputEvent} */ (e).isComposing) return;
    later();
  });
  q.addEventListener('compositionend', later);
  q.addEventListener('keydown', e => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      clearTimeout(typeTimer);
      if (q.value.trim() !== searchedQuery || deps?.getView() !== searchedView) search(q.value);
      else step(e.shiftKey ? -1 : 1);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      $('#searchBtn')?.click();
    }
  });
  $('#searchPrev').addEventListener('click', () => step(-1));
  $('#searchNext').addEventListener('click', () => step(1));
  $('#searchResults').addEventListener('click', e => {
    const row = e.target instanceof Element ? e.target.closest('.search-hit') : null;
    if (row) choose(Number(/** @type {HTMLElement} */ (row).dataset.i));
  });
  // Hiding the panel, by its button or by another panel's, stops the search and clears the
  // marks; showing it again searches the query once more (kept texts make that quick).
  new MutationObserver(() => {
    if (panel().hidden) {
      runs++;
      clearTimeout(typeTimer);
      deps?.getView()?.clearSearch();
      searchedQuery = '';
      searchedView = null;
      hits = [];
      chosen = -1;
      draw();
    } else if (q.value.trim()) search(q.value);
  }).observe(panel(), { attributes: true, attributeFilter: ['hidden'] });
}
