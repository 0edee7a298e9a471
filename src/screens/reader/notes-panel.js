// The reader's highlights, notes and bookmarks: the bar offered over a selection (畫線 in four
// colours, 筆記), the bookmark ribbon in the top bar, the 筆記 panel listing a book's highlights,
// notes and bookmarks in reading order with their chapter (go there, edit, delete), and the
// Markdown export. Locations come from anchors.js, so they hold in every mode; the drawing is the
// view's (`addAnnotation`, `deleteAnnotation`, `showAnnotation`).
import { annotationsOf, putAnnotation, removeAnnotation } from '../../library/db.js';
import { $, toast, langText } from '../ui.js';
import { conv } from '../../reading/convert.js';
import { keepCopy, locationOf, rangeOf } from '../../reading/anchors.js';
import { compare } from '../../engine/epubcfi.js';
import { COLORS, DEFAULT_COLOR, colorInk, groupedByChapter, notesMarkdown, exportFileName, positionText } from '../../reading/annotations.js';
import { quotedText } from '../../reading/reading-aid.js';

/** Longest quoted text kept for a bookmark's line in the panel. */
const BOOKMARK_EXCERPT = 40;
/** How long the object URL of an export is kept for the download to read it, in ms. */
const EXPORT_URL_LIFE = 60000;

/**
 * The open book's annotations and view; null while no book is open.
 * @type {{ view: any, rec: any, list: any[] } | null}
 */
let open = null;
/** The selection the bar was offered for: its range (a copy) and section. */
/** @type {{ range: Range, index: number, text: string } | null} */
let offered = null;
/** Id of the entry being edited in the panel, if any. */
let editing = '';
/** Counts mounts, so that annotations read for an earlier mount are not drawn into a later one. */
let mountCount = 0;

/** The record shape drawn by the view: its location is its key. @param {any} a */
const drawn = a => ({ value: a.cfi, color: colorInk(a.color) });
/** A highlight drawn in the book (not one whose text was not found in this edition). @param {any} a */
const isDrawn = a => a.kind === 'highlight' && !a.lost;

/**
 * Takes over a freshly mounted book: reads its annotations, lets the view find their ranges in
 * shown documents, adds the highlights to the view and fills the panel.
 * @param {any} view @param {any} rec
 */
export async function notesOnMount(view, rec) {
  const mount = ++mountCount;
  hideBar();
  editing = '';
  open = { view, rec, list: [] };
  view.annotationRange = (/** @type {Document} */ doc, /** @type {string} */ value) => rangeOf(doc, value);
  view.addEventListener('show-annotation', (/** @type {CustomEvent} */ e) => {
    const a = open?.list.find(x => x.cfi === e.detail.value && isDrawn(x));
    if (a) showInPanel(a.id);
  });
  let list = [];
  try {
    list = await annotationsOf(rec.id);
  } catch (e) {
    console.error(e);
  }
  if (mount !== mountCount || !open) return;
  open.list = list;
  for (const a of list) if (isDrawn(a)) await view.addAnnotation(drawn(a));
  renderPanel();
  updateRibbon();
}

/** Forgets the book when the reader closes. */
export function notesOnClose() {
  mountCount++;
  open = null;
  editing = '';
  hideBar();
  const ribbon = $('#markBtn');
  ribbon?.classList.remove('on');
  ribbon?.setAttribute('aria-pressed', 'false');
}

/**
 * The per-document hook, run first for every section document: keeps its untouched copy (before
 * conversion and typesetting change it) and offers the bar over selections made in it.
 * @param {any} view @param {Document} doc @param {number} index
 */
export function notesOnDocument(view, doc, index) {
  if (view.isFixedLayout) return;
  keepCopy(doc);
  const check = () => setTimeout(() => offerBar(view, doc, index), 0);
  doc.addEventListener('pointerup', check);
  doc.addEventListener('keyup', e => { if (e.shiftKey) check(); });
  doc.addEventListener('selectionchange', () => {
    if (offered && doc.getSelection()?.isCollapsed) hideBar();
  });
}

/** After every movement: the bar goes, the ribbon shows whether this page is bookmarked. */
export function notesOnRelocate() {
  if (offered && !offered.range.startContainer.isConnected) hideBar();
  updateRibbon();
}

// ---- the selection bar --------------------------------------------------------------------

/** @param {any} view @param {Document} doc @param {number} index */
function offerBar(view, doc, index) {
  if (!open || open.view !== view) return;
  const selection = doc.getSelection();
  const text = selection?.rangeCount ? quotedText(selection.getRangeAt(0)).trim() : '';
  if (!selection || selection.isCollapsed || !selection.rangeCount || !text) return;
  const range = selection.getRangeAt(0).cloneRange();
  offered = { range, index, text };
  const bar = $('#selBar');
  const frame = doc.defaultView?.frameElement;
  const wrap = $('#bookWrap');
  if (!bar || !frame || !wrap) return;
  const box = range.getBoundingClientRect();
  const at = frame.getBoundingClientRect();
  const area = wrap.getBoundingClientRect();
  bar.hidden = false;
  const { width, height } = bar.getBoundingClientRect();
  // above the selection when there is room, else below it; always inside the page area
  let top = at.top + box.top - area.top - height - 10;
  if (top < 4) top = at.top + box.bottom - area.top + 10;
  const left = at.left + box.left - area.left + box.width / 2 - width / 2;
  bar.style.top = `${Math.max(4, Math.min(area.height - height - 4, top))}px`;
  bar.style.left = `${Math.max(4, Math.min(area.width - width - 4, left))}px`;
}

function hideBar() {
  offered = null;
  const bar = $('#selBar');
  if (bar) bar.hidden = true;
}

/**
 * A highlight of the offered selection in a colour; an existing highlight of exactly the same
 * text takes the new colour instead. Gives the stored entry.
 * @param {string} color
 */
async function highlightOffered(color) {
  if (!open || !offered) return null;
  const { view, rec } = open;
  const { range, index, text } = offered;
  const doc = range.startContainer.ownerDocument;
  hideBar();
  doc?.getSelection()?.removeAllRanges();
  let cfi;
  try {
    cfi = locationOf(view.getCFI(index), range);
  } catch (e) {
    console.error(e);
    toast('這段文字無法畫線');
    return null;
  }
  const now = Date.now();
  let entry = open.list.find(a => a.kind === 'highlight' && a.cfi === cfi);
  if (entry) entry = { ...entry, color, updatedAt: now };
  else {
    entry = {
      id: crypto.randomUUID(), bookId: rec.id, kind: 'highlight', cfi, color, text, note: '',
      chapter: chapterOf(view, index, range), fraction: view.lastLocation?.fraction, createdAt: now, updatedAt: now,
    };
  }
  if (!await save(entry)) return null;
  await view.addAnnotation(drawn(entry));
  renderPanel();
  return entry;
}

/** The chapter label of a position, as shown in the table of contents. @param {any} view @param {number} index @param {Range} [range] */
function chapterOf(view, index, range) {
  try {
    const label = view.getProgressOf(index, range)?.tocItem?.label;
    return label ? conv(langText(label)) : '';
  } catch {
    return '';
  }
}

/** Writes an entry and puts it into the open list; false (with a notice) when it fails. @param {any} entry */
async function save(entry) {
  try {
    await putAnnotation(entry);
  } catch (e) {
    console.error(e);
    toast('筆記存不進去');
    return false;
  }
  if (!open || open.rec.id !== entry.bookId) return false;
  open.list = [...open.list.filter(a => a.id !== entry.id), entry];
  return true;
}

/** Deletes an entry: its drawing, its stored record, its line in the panel. @param {string} id */
async function remove(id) {
  const entry = open?.list.find(a => a.id === id);
  if (!open || !entry) return;
  try {
    await removeAnnotation(id);
  } catch (e) {
    console.error(e);
    toast('筆記刪不掉');
    return;
  }
  if (!open) return;
  open.list = open.list.filter(a => a.id !== id);
  if (isDrawn(entry) && !open.list.some(a => isDrawn(a) && a.cfi === entry.cfi)) {
    await open.view.deleteAnnotation({ value: entry.cfi });
  }
  if (editing === id) editing = '';
  renderPanel();
  updateRibbon();
}

// ---- bookmarks ----------------------------------------------------------------------------

/**
 * The shown page: its section, its range and the locations of its two ends. Pages of pictures
 * (comics, fixed-layout books) have no text range: such a page is its section (or the two of a
 * spread), and its locations are the sections' own. `mark` is where a bookmark of it points.
 * @returns {{ index: number, range: Range | null, start: string, end: string, mark: string } | null}
 */
function shownPage() {
  const view = open?.view;
  const range = view?.lastLocation?.range;
  const contents = view?.renderer?.getContents?.() ?? [];
  const content = contents[0];
  if (!content) return null;
  if (!range) {
    const index = view.lastLocation?.section?.current ?? content.index;
    const shown = [index, ...contents.map((/** @type {any} */ c) => c.index)];
    return { index, range: null, start: view.getCFI(Math.min(...shown)), end: view.getCFI(Math.max(...shown)), mark: view.getCFI(index) };
  }
  if (range.startContainer.ownerDocument !== content.doc) return null;
  const base = view.getCFI(content.index);
  const start = range.cloneRange(); start.collapse(true);
  const end = range.cloneRange(); end.collapse(false);
  try {
    const at = locationOf(base, start);
    return { index: content.index, range, start: at, end: locationOf(base, end), mark: at };
  } catch (e) {
    console.warn(e);
    return null;
  }
}

/** Bookmarks on the shown page. @param {{ start: string, end: string }} page */
function bookmarksOn(page) {
  return (open?.list ?? []).filter(a => {
    if (a.kind !== 'bookmark' || a.lost) return false;
    try {
      return compare(page.start, a.cfi) <= 0 && compare(a.cfi, page.end) <= 0;
    } catch {
      return false;
    }
  });
}

function updateRibbon() {
  const ribbon = $('#markBtn');
  if (!ribbon) return;
  // only a book with bookmarks needs the shown page's locations
  const page = open?.list.some(a => a.kind === 'bookmark') ? shownPage() : null;
  const on = !!page && bookmarksOn(page).length > 0;
  ribbon.classList.toggle('on', on);
  ribbon.setAttribute('aria-pressed', String(on));
}

/** The ribbon: bookmarks the shown page, or takes its bookmarks away. */
async function toggleBookmark() {
  if (!open) return;
  const page = shownPage();
  if (!page) return;
  const marks = bookmarksOn(page);
  if (marks.length) {
    for (const m of marks) await remove(m.id);
    return;
  }
  const { view, rec } = open;
  const now = Date.now();
  const entry = {
    id: crypto.randomUUID(), bookId: rec.id, kind: 'bookmark', cfi: page.mark, color: '', note: '',
    text: page.range ? quotedText(page.range).replace(/\s+/g, ' ').trim().slice(0, BOOKMARK_EXCERPT) : `第 ${page.index + 1} 頁`,
    chapter: chapterOf(view, page.index, page.range ?? undefined), fraction: view.lastLocation?.fraction,
    createdAt: now, updatedAt: now,
  };
  if (await save(entry)) {
    renderPanel();
    updateRibbon();
  }
}

// ---- the panel ----------------------------------------------------------------------------

/** @param {number} time */
const timeText = time => {
  const d = new Date(time);
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  const day = `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  return d.getFullYear() === new Date().getFullYear() ? day : `${d.getFullYear()}-${day}`;
};

/** @param {string} tag @param {string} [className] @param {string} [text] */
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}

/** Fills the panel with the open book's entries in reading order, grouped by chapter. */
export function renderPanel() {
  const list = $('#notesList');
  if (!list) return;
  const groups = groupedByChapter(open?.list ?? []);
  if (!groups.length) {
    list.replaceChildren(el('p', 'muted', '還沒有畫線、筆記或書籤。選取書中文字就能畫線或寫筆記；右上角的書籤記下這一頁。'));
    return;
  }
  /** @type {HTMLElement[]} */
  const out = [];
  for (const { heading, entries, lost } of groups) {
    const head = el('div', `notes-chapter${lost ? ' lost' : ''}`, heading);
    if (lost) head.title = '這些畫線、筆記或書籤在這個版本裡找不到原來的文字，內容仍然留著';
    out.push(head);
    for (const a of entries) out.push(a.id === editing ? editorOf(a) : itemOf(a));
  }
  list.replaceChildren(...out);
}

/** @param {any} a */
function itemOf(a) {
  const item = el('div', `note-item ${a.kind}`);
  item.dataset.id = a.id;
  const go = /** @type {HTMLButtonElement} */ (el('button', 'note-go'));
  go.type = 'button';
  if (a.kind === 'bookmark') {
    go.append(el('span', 'note-kind', '書籤'), el('span', 'note-quote', a.text || ''));
  } else {
    go.style.setProperty('--mark', colorInk(a.color));
    go.append(el('span', 'note-quote', `「${a.text}」`));
  }
  if (a.lost) go.disabled = true;
  else go.addEventListener('click', () => goTo(a));
  item.append(go);
  if (a.note) item.append(el('p', 'note-text', a.note));
  const foot = el('div', 'note-foot');
  const when = timeText(a.updatedAt ?? a.createdAt);
  const meta = el('span', 'muted', [a.lost ? '' : positionText(a.fraction), when.replace(/ \d\d:\d\d$/, '')].filter(Boolean).join('　'));
  meta.title = when;
  foot.append(meta);
  if (a.kind === 'highlight') foot.append(button('編輯', () => { editing = a.id; renderPanel(); focusEditor(); }, 'note-edit'));
  foot.append(button('刪除', () => remove(a.id), 'note-delete'));
  item.append(foot);
  return item;
}

/** @param {any} a */
function editorOf(a) {
  const item = el('div', 'note-item editing');
  item.dataset.id = a.id;
  item.append(el('div', 'note-quote', `「${a.text}」`));
  let color = a.color || DEFAULT_COLOR;
  const colors = el('div', 'note-colors');
  for (const c of COLORS) {
    const b = button('', () => {
      color = c.value;
      for (const x of colors.children) x.classList.toggle('on', x === b);
    }, `note-color${c.value === color ? ' on' : ''}`);
    b.style.setProperty('--mark', c.ink);
    b.setAttribute('aria-label', `${c.name}色`);
    b.dataset.color = c.value;
    colors.append(b);
  }
  const area = /** @type {HTMLTextAreaElement} */ (el('textarea', 'note-area'));
  area.value = a.note ?? '';
  area.placeholder = '寫下筆記';
  area.rows = 4;
  const foot = el('div', 'note-foot');
  foot.append(
    button('儲存', async () => {
      const entry = { ...a, color, note: area.value.trim(), updatedAt: Date.now() };
      if (!await save(entry)) return;
      editing = '';
      if (entry.color !== a.color && isDrawn(entry)) await open?.view.addAnnotation(drawn(entry));
      renderPanel();
    }, 'note-save primary'),
    button('取消', () => { editing = ''; renderPanel(); }, 'note-cancel'),
  );
  item.append(colors, area, foot);
  return item;
}

/** @param {string} text @param {() => unknown} action @param {string} [className] */
function button(text, action, className) {
  const b = /** @type {HTMLButtonElement} */ (el('button', className, text));
  b.type = 'button';
  b.addEventListener('click', () => action());
  return b;
}

function focusEditor() {
  /** @type {HTMLTextAreaElement | null} */ ($('#notesList .note-area'))?.focus();
}

/** Goes to an entry's place in the book (a page of pictures is its section). @param {any} a */
function goTo(a) {
  const view = open?.view;
  const go = String(a.cfi).includes('!') ? view?.showAnnotation({ value: a.cfi }) : view?.goTo(a.cfi);
  go?.catch?.((/** @type {any} */ e) => console.warn(e));
}

/** Opens the panel at an entry (a click on a highlight in the page). @param {string} id */
function showInPanel(id) {
  if ($('#notesPanel')?.hidden) /** @type {HTMLElement} */ ($('#noteBtn'))?.click();
  const item = /** @type {HTMLElement | null} */ ($(`#notesList [data-id="${CSS.escape(id)}"]`));
  item?.scrollIntoView({ block: 'nearest' });
  item?.classList.add('flash');
  setTimeout(() => item?.classList.remove('flash'), 1200);
}

// ---- export -------------------------------------------------------------------------------

/**
 * Saves the open book's notes as a Markdown file through a download.
 */
function exportNotes() {
  if (!open) return;
  const { rec, list } = open;
  const text = notesMarkdown({ title: rec.title, author: rec.author }, list);
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = exportFileName(rec.title);
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), EXPORT_URL_LIFE);
  // the desktop host saves the download itself and reports the file it wrote (below)
  if (!(/** @type {any} */ (globalThis).PageBridge)) toast(`筆記已匯出：${a.download}`);
}

/**
 * The desktop host's report of a finished download: the name of the file it saved in the
 * download folder, or why it could not.
 * @param {{ ok?: boolean, name?: string, error?: string }} report
 */
function downloadReport(report) {
  if (report?.ok) toast(`筆記已匯出：${report.name}`, 4000);
  else {
    console.error('velmora: the notes could not be saved', report?.error);
    toast('筆記匯出失敗', 4000);
  }
}

/** Wires the selection bar, the ribbon and the panel's buttons; called once at start-up. */
export function wireNotes() {
  const bar = $('#selBar');
  if (bar) {
    const swatches = bar.querySelector('.sel-colors');
    for (const c of COLORS) {
      const b = button('', () => highlightOffered(c.value), 'sel-color');
      b.style.setProperty('--mark', c.ink);
      b.setAttribute('aria-label', `畫線（${c.name}）`);
      b.title = `畫線（${c.name}）`;
      b.dataset.color = c.value;
      swatches?.append(b);
    }
    $('#selNote')?.addEventListener('click', async () => {
      const entry = await highlightOffered(DEFAULT_COLOR);
      if (!entry) return;
      editing = entry.id;
      if ($('#notesPanel')?.hidden) /** @type {HTMLElement} */ ($('#noteBtn'))?.click();
      renderPanel();
      focusEditor();
    });
    // a press on the bar must not take the selection away before the button acts
    bar.addEventListener('mousedown', e => e.preventDefault());
  }
  $('#markBtn')?.addEventListener('click', () => toggleBookmark());
  /** @type {any} */ (globalThis).__velmoraDownload = downloadReport;
  $('#notesExport')?.addEventListener('click', () => exportNotes());
}

/** The open book's entries (for the automation hook and tests). */
export const openNotes = () => (open ? [...open.list] : []);
