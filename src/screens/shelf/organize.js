// Shelf organisation: scopes (bookcase, category, series, source, tag), the side groups with
// their counts, bookcases, dragging cards onto the sidebar, select mode with its selection bar
// and the batch change. The shelf's list, state and redraw are handed in by the application
// (`wireOrganize`); the shelf calls `inScope`, `scopeLabel`, `renderSide`, `renderSelbar` and
// the selection queries on every redraw.
import { saveBook } from '../../library/library.js';
import {
  CATS, catName, bookcases, loadBookcases, saveBookcases, addBookcase, removeBookcase, bookInScope,
} from '../../library/organize.js';
import { $, $$, esc, toast, STATUS_LABEL } from '../ui.js';


/**
 * @typedef {import('../../library/organize.js').Scope} Scope
 * @typedef {{ shelf: string } | { cat: string } | { status: string }} BatchChange
 * @typedef {{
 *   books: any[],
 *   state: { filter: string, view: string, scope: Scope | null },
 *   render: () => void,
 *   shownBooks: () => any[],
 *   collator: Intl.Collator,
 * }} ShelfAccess
 */

const OWN_FILES = '自己的檔案';

const text = v => (typeof v === 'string' ? v : '');
const list = v => (Array.isArray(v) ? v : []);

/** @type {ShelfAccess} */
let shelf = {
  books: [],
  state: { filter: 'all', view: 'shelf', scope: null },
  render: () => {},
  shownBooks: () => [],
  collator: new Intl.Collator('zh-TW'),
};

/**
 * Whether a book is in the current scope (always, without a scope).
 * @param {any} book
 * @returns {boolean}
 */
export const inScope = book => !shelf.state.scope || bookInScope(book, shelf.state.scope);

/**
 * The shelf title for a scope.
 * @param {Scope} scope
 * @returns {string}
 */
export function scopeLabel(scope) {
  const v = String(scope?.value ?? '');
  switch (scope?.type) {
    case 'shelf': return bookcases.find(b => b.id === v)?.name ?? '書櫃';
    case 'cat': return `${v} ${catName(v)}`;
    case 'src': return v || OWN_FILES;
    case 'tag': return `#${v}`;
    default: return v;
  }
}

/**
 * Sets the scope (null clears it), returns to the shelf with the status tab "全部" and redraws.
 * With a scope no navigation item is marked; without one "我的書架" is.
 * @param {Scope | null} scope
 */
export function setScope(scope) {
  const { state } = shelf;
  state.scope = scope ? { type: String(scope.type), value: String(scope.value) } : null;
  state.view = 'shelf';
  state.filter = 'all';
  for (const item of $$('#nav [data-view]')) {
    const on = !scope && item.dataset.view === 'shelf';
    item.classList.toggle('active', on);
    if (on) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  const shelfView = $('#shelfView');
  if (shelfView) shelfView.hidden = false;
  for (const other of ['#storeView', '#syncView', '#catalogsView']) {
    const view = $(other);
    if (view) view.hidden = true;
  }
  shelf.render();
}

// ---- side groups ----

/** Last markup written to an element, so unchanged redraws leave the page alone. */
const written = new WeakMap();

/**
 * Writes markup into an element only when it differs from what was written last.
 * @param {Element} el
 * @param {string} html
 * @returns {boolean} whether the element was rewritten
 */
function writeOnce(el, html) {
  if (written.get(el) === html) return false;
  el.innerHTML = html;
  written.set(el, html);
  return true;
}

// Zhuyin orders of the series and tag names, kept while the set of names stays the same.
/** @type {Map<string, { key: string, order: string[] }>} */
const orders = new Map();

/**
 * The names of a count map in Zhuyin order (sorted again only when the names changed).
 * @param {string} group
 * @param {Map<string, number>} counts
 */
function zhuyinOrder(group, counts) {
  const names = [...counts.keys()];
  const key = names.join('\n');
  const hit = orders.get(group);
  if (hit && hit.key === key) return hit.order;
  const order = names.sort(shelf.collator.compare);
  orders.set(group, { key, order });
  return order;
}

/**
 * Counts of every side group over the whole library.
 */
function countGroups() {
  const shelves = new Map();
  const cats = new Map();
  const series = new Map();
  const sources = new Map();
  const tags = new Map();
  const add = (m, k) => m.set(k, (m.get(k) ?? 0) + 1);
  for (const b of shelf.books) {
    const s = list(b.shelves);
    if (s.length === 1) add(shelves, s[0]);
    else for (const id of new Set(s)) add(shelves, id);
    const c = text(b.category);
    if (c) add(cats, c);
    const name = text(b.series);
    if (name) add(series, name);
    add(sources, text(b.source));
    const t = list(b.tags);
    if (t.length === 1) { if (typeof t[0] === 'string' && t[0]) add(tags, t[0]); }
    else for (const tag of new Set(t)) if (typeof tag === 'string' && tag) add(tags, tag);
  }
  return { shelves, cats, series, sources, tags };
}

/**
 * The books in a category's scope, from the counts of exact categories.
 * @param {Map<string, number>} cats
 * @param {string} code
 */
function catCount(cats, code) {
  if (!code.endsWith('00')) return cats.get(code) ?? 0;
  let n = 0;
  for (const [c, k] of cats) if (c === code || c[0] === code[0]) n += k;
  return n;
}

/**
 * @typedef {{ type: string, value: string, label: string, count: number, drop: boolean }} SideItem
 * @typedef {{ heading: string, items: SideItem[] }} SideGroup
 */

/** The side groups with their items and counts, as they are now. @returns {SideGroup[]} */
function sideGroups() {
  const n = countGroups();
  /** @type {SideGroup[]} */
  const groups = [{
    heading: '書櫃',
    items: bookcases.map(bc => ({ type: 'shelf', value: bc.id, label: bc.name, count: n.shelves.get(bc.id) ?? 0, drop: true })),
  }];
  const cats = [];
  for (const c of CATS) {
    const k = catCount(n.cats, c.code);
    if (k) cats.push({ type: 'cat', value: c.code, label: c.name.trim(), count: k, drop: true });
  }
  if (cats.length) groups.push({ heading: '分類', items: cats });
  const series = zhuyinOrder('series', n.series)
    .map(v => ({ type: 'series', value: v, label: v, count: n.series.get(v), drop: false }));
  if (series.length) groups.push({ heading: '叢書', items: series });
  const srcs = [...n.sources.keys()];
  if (srcs.length > 1 || (srcs.length === 1 && srcs[0] !== '')) {
    groups.push({
      heading: '買在哪',
      items: srcs.map(v => ({ type: 'src', value: v, label: v || OWN_FILES, count: n.sources.get(v), drop: false })),
    });
  }
  const tags = zhuyinOrder('tags', n.tags)
    .map(v => ({ type: 'tag', value: v, label: `#${v}`, count: n.tags.get(v), drop: false }));
  if (tags.length) groups.push({ heading: '標籤', items: tags });
  return groups;
}

/** @param {SideItem} item */
const isActive = item => {
  const scope = shelf.state.scope;
  return !!scope && scope.type === item.type && scope.value === item.value;
};

/**
 * One side item: a marker, the label and the count.
 * @param {SideItem} item
 */
function itemHTML(item) {
  const active = isActive(item);
  return `<button type="button" class="side-item${active ? ' active' : ''}" data-type="${item.type}" data-value="${esc(item.value)}"`
    + `${item.drop ? ' data-drop' : ''}${active ? ' aria-current="true"' : ''}>`
    + `<i class="nav-mark" aria-hidden="true"></i><span class="side-label">${esc(item.label)}</span>`
    + `<span class="side-count">${item.count}</span></button>`;
}

/**
 * The markup of the side groups.
 * @param {SideGroup[]} groups
 */
function sideHTML(groups) {
  return groups.map(g => {
    const shelfGroup = g === groups[0];
    const items = g.items.map(itemHTML).join('')
      || (shelfGroup ? '<p class="side-hint">按 ＋ 建一個書櫃，把書拖進來</p>' : '');
    const add = shelfGroup
      ? '<button type="button" id="shelfAdd" class="side-add" title="新增書櫃" aria-label="新增書櫃">＋</button>' : '';
    const input = shelfGroup
      ? '<input id="shelfName" class="side-input" type="text" placeholder="書櫃名稱，按 Enter" aria-label="書櫃名稱" autocomplete="off" hidden>'
      : '';
    return `<section class="side-group"><div class="side-head"><span>${g.heading}</span>${add}</div>${items}${input}</section>`;
  }).join('');
}

// What the side groups were last drawn from: per book the members they read, the scope and the
// bookcases. A redraw that finds all of it unchanged (every search keystroke) does nothing.
const SIDE_NF = 7;
let sideFrom = { refs: /** @type {any[]} */ ([]), values: /** @type {any[]} */ ([]), scope: '', cases: '' };
// The items drawn (type, value, label, active) and their counts; when only counts change, only
// the count texts are replaced.
let sideShape = '';
/** @type {number[]} */
let sideCounts = [];

/** Whether anything the side groups show may have changed since they were last drawn. */
function sideStale() {
  const books = shelf.books;
  const f = sideFrom;
  const scope = shelf.state.scope ? `${shelf.state.scope.type}\n${shelf.state.scope.value}` : '';
  const cases = JSON.stringify(bookcases);
  let same = f.refs.length === books.length && f.scope === scope && f.cases === cases;
  const v = f.values;
  for (let i = 0, j = 0; same && i < books.length; i++, j += SIDE_NF) {
    const b = books[i];
    same = f.refs[i] === b && v[j] === b.shelves && v[j + 1] === b.shelves?.length && v[j + 2] === b.category
      && v[j + 3] === b.series && v[j + 4] === b.source && v[j + 5] === b.tags && v[j + 6] === b.tags?.length;
  }
  if (same) return false;
  const values = new Array(books.length * SIDE_NF);
  for (let i = 0, j = 0; i < books.length; i++, j += SIDE_NF) {
    const b = books[i];
    values[j] = b.shelves;
    values[j + 1] = b.shelves?.length;
    values[j + 2] = b.category;
    values[j + 3] = b.series;
    values[j + 4] = b.source;
    values[j + 5] = b.tags;
    values[j + 6] = b.tags?.length;
  }
  sideFrom = { refs: books.slice(), values, scope, cases };
  return true;
}

/** Redraws the side groups; the page is touched only where something shown changed. */
export function renderSide() {
  const side = $('#side');
  if (!side || (!sideStale() && side.firstChild)) return;
  const groups = sideGroups();
  const items = groups.flatMap(g => g.items);
  const shape = groups.map(g => `${g.heading}\u0001${g.items.map(i => `${i.type}\u0002${i.value}\u0002${i.label}${isActive(i) ? '\u0002*' : ''}`).join('\u0003')}`).join('\u0004');
  const counts = items.map(i => i.count);
  if (shape === sideShape && side.firstChild) {
    const els = side.querySelectorAll('.side-count');
    counts.forEach((c, i) => { if (c !== sideCounts[i]) els[i].textContent = String(c); });
  } else {
    side.innerHTML = sideHTML(groups);
    sideShape = shape;
  }
  sideCounts = counts;
}

// ---- select mode ----

let selecting = false;
/** @type {Set<string>} */
const selected = new Set();

/**
 * Whether select mode is on.
 * @returns {boolean}
 */
export const isSelecting = () => selecting;

/**
 * Whether a book is selected.
 * @param {string} id
 * @returns {boolean}
 */
export const isSelected = id => selected.has(id);

/** The ids of the selected books that are on the shelf, in library order. */
const selectedOnShelf = () => shelf.books.filter(b => selected.has(b.id)).map(b => b.id);

/**
 * Switches select mode on if needed and adds the book to the selection or removes it.
 * @param {string} id
 */
export function toggleSelect(id) {
  selecting = true;
  if (selected.has(id)) selected.delete(id);
  else selected.add(id);
  shelf.render();
}

/**
 * Sets select mode; turning it off empties the selection. Redraws.
 * @param {boolean} on
 */
export function setSelecting(on) {
  selecting = !!on;
  if (!selecting) selected.clear();
  shelf.render();
}

/**
 * Forgets a book that left the library: it is no longer selected.
 * @param {string} id
 */
export function forgetSelected(id) {
  selected.delete(id);
}

/** Adds every book the grid shows now (drawn or not yet drawn) to the selection. */
function selectAllShown() {
  for (const b of shelf.shownBooks()) selected.add(b.id);
  shelf.render();
}

const catOptions = () => CATS.map(c => `<option value="${c.code}">${c.code} ${esc(c.name)}</option>`).join('');

/** The markup of the selection bar's bookcase selector. */
const shelfOptions = () => '<option value="">放進書櫃…</option>'
  + bookcases.map(bc => `<option value="${esc(bc.id)}">${esc(bc.name)}</option>`).join('')
  + '<option value="__new">＋ 新書櫃…</option>';

/** Builds the selection bar's fixed parts once. */
function buildSelbar(bar) {
  bar.innerHTML = '<span id="selCount" class="sel-count"></span>'
    + '<select id="selShelf" class="sort" aria-label="放進書櫃"></select>'
    + `<select id="selCat" class="sort" aria-label="設定分類"><option value="">設定分類…</option>${catOptions()}</select>`
    + '<select id="selStatus" class="sort" aria-label="改狀態"><option value="">改狀態…</option>'
    + '<option value="want">想讀</option><option value="reading">正在讀</option><option value="done">讀完了</option></select>'
    + '<button type="button" id="selAll" class="btn">全選</button>'
    + '<button type="button" id="selDone" class="btn primary">完成</button>';
}

let selCountText = '';

/** Shows or hides the selection bar and refreshes its count and bookcase list. */
export function renderSelbar() {
  const bar = $('#selbar');
  if (!bar) return;
  if (bar.hidden === selecting) bar.hidden = !selecting;
  if (!selecting) return;
  if (!bar.firstChild) buildSelbar(bar);
  const count = `已選 ${selectedOnShelf().length} 本`;
  if (count !== selCountText) {
    $('#selCount', bar).textContent = count;
    selCountText = count;
  }
  writeOnce($('#selShelf', bar), shelfOptions());
}

/** Puts the selection bar's selectors back on their first options. */
function resetSelectors() {
  for (const id of ['#selShelf', '#selCat', '#selStatus']) {
    const sel = /** @type {HTMLSelectElement | null} */ ($(id));
    if (sel) sel.value = '';
  }
}

// ---- the batch change ----

/**
 * Applies one change to the books with the given ids (library order), writing each book and
 * waiting for the write before the next. A failed write undoes that book's change and stops
 * the batch with a notice; otherwise a notice tells what was done. Redraws either way.
 * @param {Iterable<string>} ids
 * @param {BatchChange} change
 * @returns {Promise<number>} the number of books changed and stored
 */
export async function applyToBooks(ids, change) {
  const want = new Set(ids);
  const targets = shelf.books.filter(b => want.has(b.id));
  /** @type {(b: any) => void} */
  let apply;
  let what;
  if ('shelf' in change) {
    const bc = bookcases.find(x => x.id === change.shelf);
    what = `放進「${bc?.name ?? '書櫃'}」`;
    apply = b => {
      const s = list(b.shelves).slice();
      if (!s.includes(change.shelf)) s.push(change.shelf);
      b.shelves = s;
    };
  } else if ('cat' in change) {
    what = `分到「${catName(change.cat)}」`;
    apply = b => { b.category = change.cat; };
  } else {
    what = `改成「${STATUS_LABEL[change.status] ?? change.status}」`;
    apply = b => { b.status = change.status; };
  }
  let done = 0;
  for (const b of targets) {
    const before = { shelves: b.shelves, category: b.category, status: b.status };
    apply(b);
    try {
      await saveBook(b, { quiet: true });
    } catch (e) {
      console.error('velmora: a batch change could not be stored', e);
      for (const [k, v] of Object.entries(before)) {
        if (v === undefined) delete b[k];
        else b[k] = v;
      }
      shelf.render();
      toast(`存檔失敗：已改好 ${done} 本，其餘沒有變更`);
      return done;
    }
    done++;
  }
  toast(`${done} 本書${what}`);
  shelf.render();
  return done;
}

// ---- bookcases: create, rename, remove ----

/**
 * Asks for a text in the page's own dialog; resolves with the text, or null when cancelled.
 * @param {string} message
 * @param {string} [value]
 * @returns {Promise<string | null>}
 */
export function askText(message, value = '') {
  const dlg = /** @type {HTMLDialogElement | null} */ ($('#askDialog'));
  const input = /** @type {HTMLInputElement | null} */ ($('#askInput'));
  if (!dlg || !input) return Promise.resolve(null);
  $('#askMessage').textContent = message;
  input.value = value;
  dlg.returnValue = '';
  return new Promise(resolve => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok' ? input.value : null), { once: true });
    dlg.showModal();
    input.focus();
    input.select();
  });
}

/** Enter and Escape while an input method is composing belong to it. */
const composing = e => e.isComposing || e.keyCode === 229;

/** @param {KeyboardEvent} e */
function onNameKey(e) {
  const input = /** @type {HTMLInputElement} */ (e.target);
  if (composing(e)) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    input.value = '';
    input.hidden = true;
    return;
  }
  if (e.key !== 'Enter') return;
  e.preventDefault();
  const name = input.value.trim();
  if (!name) return;
  if (bookcases.some(b => b.name === name)) {
    toast('已經有這個書櫃了');
    return;
  }
  addBookcase(name);
  input.value = '';
  input.hidden = true;
  toast(`建好「${name}」書櫃，可以把書拖進去`);
  shelf.render();
}

/**
 * Renames a bookcase, or removes it when the new name is empty (books stay; they only leave it).
 * @param {string} id
 */
async function renameBookcase(id) {
  const bc = bookcases.find(b => b.id === id);
  if (!bc) return;
  const answer = await askText(`重新命名「${bc.name}」（清空就刪除這個書櫃，書不會被刪）`, bc.name);
  if (answer === null) return;
  const name = answer.trim();
  if (name) {
    bc.name = name;
    saveBookcases();
  } else {
    for (const b of removeBookcase(id, shelf.books)) {
      saveBook(b, { quiet: true }).catch(e => console.error('velmora: a book could not leave a removed bookcase', e));
    }
    const scope = shelf.state.scope;
    if (scope?.type === 'shelf' && scope.value === id) shelf.state.scope = null;
  }
  shelf.render();
}

// ---- dragging cards onto the sidebar ----

/** The ids of the cards being dragged, kept for the drop. @type {string[] | null} */
let dragIds = null;

const CARD_TYPE = 'text/x-velmora';

/** @param {DragEvent} e */
function onCardDragStart(e) {
  const card = e.target instanceof Element ? e.target.closest('#grid .card') : null;
  const id = card?.getAttribute('data-id');
  if (!id || !e.dataTransfer) return;
  dragIds = selected.has(id) ? selectedOnShelf() : [id];
  e.dataTransfer.setData(CARD_TYPE, dragIds.join(','));
  e.dataTransfer.effectAllowed = 'copy';
}

function unmark() {
  for (const el of $$('#side .drop-target')) el.classList.remove('drop-target');
}

/**
 * The side item accepting a card drag under the event, or null when the drag is not a card's.
 * @param {DragEvent} e
 * @returns {HTMLElement | null}
 */
function dropItem(e) {
  const item = e.target instanceof Element ? e.target.closest('#side [data-drop]') : null;
  if (!item) return null;
  const card = dragIds !== null || Array.from(e.dataTransfer?.types ?? []).includes(CARD_TYPE);
  return card ? /** @type {HTMLElement} */ (item) : null;
}

/** @param {DragEvent} e */
function onSideDragOver(e) {
  const item = dropItem(e);
  if (!item) return;
  e.preventDefault();
  e.stopPropagation();
  if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  if (!item.classList.contains('drop-target')) {
    unmark();
    item.classList.add('drop-target');
  }
}

/** @param {DragEvent} e */
function onSideDragLeave(e) {
  const item = e.target instanceof Element ? e.target.closest('#side [data-drop]') : null;
  if (!item) return;
  const to = e.relatedTarget;
  if (!(to instanceof Node) || !item.contains(to)) item.classList.remove('drop-target');
}

/** @param {DragEvent} e */
function onSideDrop(e) {
  const item = dropItem(e);
  if (!item) return;
  e.preventDefault();
  e.stopPropagation();
  unmark();
  const ids = dragIds ?? (e.dataTransfer?.getData(CARD_TYPE) ?? '').split(',').filter(Boolean);
  dragIds = null;
  const value = item.dataset.value ?? '';
  if (!ids.length) return;
  applyToBooks(ids, item.dataset.type === 'shelf' ? { shelf: value } : { cat: value })
    .catch(err => console.error('velmora: drop failed', err));
}

// ---- wiring ----

/** @param {MouseEvent} e */
function onSideClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  if (t.closest('#shelfAdd')) {
    const input = /** @type {HTMLInputElement} */ ($('#shelfName'));
    input.hidden = false;
    input.focus();
    return;
  }
  const item = t.closest('.side-item');
  if (!item) return;
  const type = item.getAttribute('data-type') ?? '';
  const value = item.getAttribute('data-value') ?? '';
  const scope = shelf.state.scope;
  setScope(scope && scope.type === type && scope.value === value ? null : { type, value });
}

/** @param {MouseEvent} e */
function onSideMenu(e) {
  const item = e.target instanceof Element ? e.target.closest('.side-item[data-type="shelf"]') : null;
  if (!item) return;
  e.preventDefault();
  renameBookcase(item.getAttribute('data-value') ?? '');
}

/** @param {Event} e */
async function onSelbarChange(e) {
  const sel = /** @type {HTMLSelectElement} */ (e.target);
  const value = sel.value;
  const ids = selectedOnShelf();
  try {
    if (!value || !ids.length) return;
    if (sel.id === 'selShelf') {
      let id = value;
      if (value === '__new') {
        const answer = await askText('新書櫃的名稱');
        const name = answer?.trim();
        if (!name) return;
        id = addBookcase(name).id;
      }
      await applyToBooks(ids, { shelf: id });
    } else if (sel.id === 'selCat') {
      await applyToBooks(ids, { cat: value });
    } else if (sel.id === 'selStatus') {
      await applyToBooks(ids, { status: value });
    }
  } finally {
    resetSelectors();
  }
}

/**
 * Loads the bookcases and wires the sidebar, the card drags, the "整理" button and the
 * selection bar once at start-up.
 * @param {ShelfAccess} access the shelf's list, state, redraw and shown books
 */
export function wireOrganize(access) {
  shelf = access;
  loadBookcases();
  const side = $('#side');
  side?.addEventListener('click', onSideClick);
  side?.addEventListener('contextmenu', onSideMenu);
  side?.addEventListener('keydown', e => { if (/** @type {Element} */ (e.target).id === 'shelfName') onNameKey(e); });
  side?.addEventListener('dragover', onSideDragOver);
  side?.addEventListener('dragenter', onSideDragOver);
  side?.addEventListener('dragleave', onSideDragLeave);
  side?.addEventListener('drop', onSideDrop);
  document.addEventListener('dragstart', onCardDragStart);
  document.addEventListener('dragend', () => { dragIds = null; unmark(); });
  $('#selectBtn')?.addEventListener('click', () => setSelecting(!selecting));
  const bar = $('#selbar');
  bar?.addEventListener('change', onSelbarChange);
  bar?.addEventListener('click', e => {
    const t = e.target instanceof Element ? e.target : null;
    if (t?.closest('#selAll')) selectAllShown();
    else if (t?.closest('#selDone')) setSelecting(false);
  });
  const askForm = $('#askDialog form');
  askForm?.querySelector('[data-cancel]')?.addEventListener('click', () => {
    /** @type {HTMLDialogElement} */ ($('#askDialog')).close('cancel');
  });
}
