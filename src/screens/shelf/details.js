// The book details dialog: correcting and completing a book's data (saved only by "儲存"),
// filling title, author and publisher from an ISBN through the Google Books volumes service,
// and removing a book with a confirming second press. The shelf's list, redraw and removal,
// the category table, the tag splitter and the bookcases are handed in by the application.
import { saveBook } from '../../library/library.js';
import { $, esc, toast } from '../ui.js';

/**
 * Origin of the Google Books volumes service; the same value as the build's
 * VELMORA_GOOGLE_BOOKS_ORIGIN, which the page policy admits in connect-src.
 */
export const GOOGLE_BOOKS_ORIGIN = 'https://www.googleapis.com';

const HINT = '輸入 ISBN 可自動補書名、作者、出版社（資料來自 Google Books，台灣書可能不齊）。';
const REMOVE = '從書架移除';
const CONFIRM = '再按一次確定移除';
const STATUSES = ['want', 'reading', 'done'];

/**
 * @typedef {{
 *   books: any[],
 *   render: () => void,
 *   removeBook: (id: string) => Promise<void>,
 *   cats: { code: string, name: string }[],
 *   splitTags: (text: string) => string[],
 *   bookcases: () => { id: string, name: string }[],
 * }} DetailsAccess
 */

/** @type {DetailsAccess} */
let lib = {
  books: [],
  render: () => {},
  removeBook: async () => {},
  cats: [],
  splitTags: t => String(t).split(/\s+/).filter(Boolean),
  bookcases: () => [],
};

/** The record the dialog was last opened for (the object in the in-memory list). */
let editing = null;
/** The id whose removal awaits the second press, or null. @type {string | null} */
let pendingRemoval = null;
/** Counts openings and closings, so a look-up answer fills only the opening that asked. */
let opening = 0;

const dialog = () => /** @type {HTMLDialogElement} */ ($('#editDialog'));
/** @param {string} id */
const field = id => /** @type {HTMLInputElement} */ ($(`#${id}`));
const text = v => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const setMessage = m => { $('#isbnMsg').textContent = m; };

/**
 * Opens the dialog for a book (nothing happens for an id not in the library).
 * @param {string} id
 */
export function openEdit(id) {
  const rec = lib.books.find(b => b.id === id);
  const dlg = dialog();
  if (!rec || !dlg) return;
  if (dlg.open) dlg.close('cancel');
  editing = rec;
  opening++;
  resetRemove();

  const cat = /** @type {HTMLSelectElement} */ ($('#fCat'));
  cat.innerHTML = '<option value="">未分類</option>'
    + lib.cats.map(c => `<option value="${esc(c.code)}">${esc(c.code)} ${esc(c.name)}</option>`).join('');
  const member = new Set(Array.isArray(rec.shelves) ? rec.shelves : []);
  const cases = lib.bookcases();
  $('#fShelves').innerHTML = cases.length
    ? cases.map(bc => `<label class="edit-check"><input type="checkbox" value="${esc(bc.id)}"${member.has(bc.id) ? ' checked' : ''}>`
      + `<span>${esc(bc.name)}</span></label>`).join('')
    : '<span class="edit-none">還沒有書櫃，在左邊「書櫃」按 ＋ 新增</span>';

  field('fIsbn').value = text(rec.isbn);
  field('fTitle').value = text(rec.title);
  field('fAuthor').value = text(rec.author);
  field('fTranslator').value = text(rec.translator);
  field('fPublisher').value = text(rec.publisher);
  cat.value = text(rec.category);
  if (cat.selectedIndex < 0) cat.value = '';
  field('fTags').value = Array.isArray(rec.tags) ? rec.tags.join('、') : '';
  field('fSeries').value = text(rec.series);
  field('fSeriesNo').value = text(rec.seriesNo);
  const status = /** @type {HTMLSelectElement} */ ($('#fStatus'));
  status.value = STATUSES.includes(rec.status) ? rec.status : 'want';
  const source = /** @type {HTMLSelectElement} */ ($('#fSource'));
  source.querySelector('[data-kept]')?.remove();
  const src = text(rec.source);
  source.value = src;
  if (source.value !== src) {
    // a source this version does not list stays selectable, so saving does not lose it
    source.insertAdjacentHTML('beforeend', `<option value="${esc(src)}" data-kept>${esc(src)}</option>`);
    source.value = src;
  }
  setMessage(HINT);
  dlg.returnValue = '';
  dlg.showModal();
}

/** The members the dialog writes. */
const EDITED = ['isbn', 'title', 'author', 'translator', 'publisher', 'category', 'tags', 'series', 'seriesNo', 'shelves', 'status', 'source'];

/**
 * Writes the form into the record and stores it. Only once the write has committed does the
 * shelf show the change with "已儲存"; a failed write puts every member back.
 * @param {any} rec
 */
async function save(rec) {
  const before = EDITED.map(k => [k, Object.hasOwn(rec, k), rec[k]]);
  const trimmed = id => field(id).value.trim();
  rec.isbn = trimmed('fIsbn');
  rec.title = trimmed('fTitle') || rec.title;
  rec.author = trimmed('fAuthor');
  rec.translator = trimmed('fTranslator');
  rec.publisher = trimmed('fPublisher');
  rec.category = /** @type {HTMLSelectElement} */ ($('#fCat')).value;
  rec.tags = lib.splitTags(field('fTags').value);
  rec.series = trimmed('fSeries');
  rec.seriesNo = trimmed('fSeriesNo');
  const ticked = new Set([...document.querySelectorAll('#fShelves input:checked')].map(el => /** @type {HTMLInputElement} */ (el).value));
  rec.shelves = lib.bookcases().filter(bc => ticked.has(bc.id)).map(bc => bc.id);
  rec.status = /** @type {HTMLSelectElement} */ ($('#fStatus')).value || rec.status;
  rec.source = /** @type {HTMLSelectElement} */ ($('#fSource')).value;
  try {
    await saveBook(rec, { quiet: true });
  } catch (e) {
    console.error('velmora: the book could not be saved', e);
    for (const [k, had, v] of before) {
      if (had) rec[k] = v;
      else delete rec[k];
    }
    lib.render();
    toast('儲存失敗，資料沒有變更');
    return;
  }
  performance.mark('velmora:details-saved');
  lib.render();
  toast('已儲存');
}

function resetRemove() {
  pendingRemoval = null;
  const btn = $('#removeBtn');
  if (btn) {
    btn.textContent = REMOVE;
    btn.classList.remove('pending');
  }
}

/** First press marks the removal as pending; a second press for the same book removes it. */
async function onRemove() {
  const rec = editing;
  if (!rec) return;
  const btn = $('#removeBtn');
  if (pendingRemoval !== rec.id) {
    pendingRemoval = rec.id;
    btn.textContent = CONFIRM;
    btn.classList.add('pending');
    return;
  }
  resetRemove();
  dialog().close('cancel');
  try {
    await lib.removeBook(rec.id);
  } catch (e) {
    console.error('velmora: the book could not be removed', e);
    lib.render();
    toast('移除失敗，這本書還在書架上');
    return;
  }
  // the library's removal has redrawn the shelf
  performance.mark('velmora:details-removed');
  toast('已從書架移除');
}

/**
 * The volume information of a Google Books answer, or null when it names no volume.
 * @param {any} data
 */
function firstVolume(data) {
  const items = data && typeof data === 'object' && Array.isArray(data.items) ? data.items : [];
  const info = items[0]?.volumeInfo;
  return info && typeof info === 'object' ? info : null;
}

/** Text of a member that should be text; numbers pass, anything else is absent. */
const textOf = v => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');

/** Looks the ISBN up and fills title, author and publisher of the opening that asked. */
async function lookUp() {
  const asked = opening;
  const isbn = field('fIsbn').value.replace(/[^0-9Xx]/g, '');
  if (isbn.length !== 10 && isbn.length !== 13) {
    setMessage('ISBN 應該是 10 或 13 碼。');
    return;
  }
  setMessage('查詢中…');
  let info;
  try {
    const res = await fetch(`${GOOGLE_BOOKS_ORIGIN}/books/v1/volumes?q=isbn:${isbn}`);
    // an error answer (404, 429 with the quota used up, 500) says nothing about the book
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    info = firstVolume(await res.json());
  } catch (e) {
    console.warn('velmora: ISBN look-up failed', e);
    if (asked === opening) setMessage('連不上書目資料庫，請稍後再試。');
    return;
  }
  if (asked !== opening) return;
  if (!info) {
    setMessage('查不到這本書，可以手動填。');
    return;
  }
  const title = textOf(info.title);
  const subtitle = textOf(info.subtitle);
  if (title) field('fTitle').value = subtitle ? `${title}：${subtitle}` : title;
  const authors = (Array.isArray(info.authors) ? info.authors : [info.authors]).map(textOf).filter(Boolean);
  if (authors.length) field('fAuthor').value = authors.join('、');
  const publisher = textOf(info.publisher);
  if (publisher) field('fPublisher').value = publisher;
  const date = textOf(info.publishedDate);
  setMessage(`找到了${date ? `（出版：${date}）` : ''}，確認後按儲存。`);
}

/**
 * Wires the dialog once at start-up.
 * @param {DetailsAccess} access
 */
export function wireDetails(access) {
  lib = access;
  const dlg = dialog();
  if (!dlg) return;
  dlg.addEventListener('close', () => {
    const rec = editing;
    const saving = dlg.returnValue === 'save' && rec;
    dlg.returnValue = '';
    opening++;
    resetRemove();
    if (saving) save(rec);
  });
  $('#removeBtn')?.addEventListener('click', onRemove);
  $('#isbnBtn')?.addEventListener('click', lookUp);
}
