// The reader's small cards beside the text: the look-up card (查字: a click on a character with
// nothing selected, or 查字 on the selection bar, shows the word's 注音, pinyin, English glosses
// and both forms) and the note card (a link to a footnote or endnote shows the note beside its
// reference instead of jumping; 前往註釋 goes there). One card at a time; Escape, a click
// elsewhere or a page turn away from it closes it. The card stands beside the word or reference,
// never over it: left of its column in vertical text, below (or above) its line in horizontal.
import { $ } from '../ui.js';
import { conv } from '../../reading/convert.js';
import { lookUp } from '../../reading/dictionary.js';
import { noteTarget, noteContent, hiddenNote } from '../../reading/footnotes.js';

/** Gap between the card and the text it belongs to, in CSS pixels. */
const GAP = 10;
/** Margin kept from the page area's edges. */
const EDGE = 6;
/** Characters of the block on each side of the one looked up that the look-up reads. */
const WINDOW = 64;
/** A pointer that moved further than this between press and release made a drag, not a click. */
const CLICK_SLOP = 5;

/**
 * The open card: its element and the range in the book it stands beside.
 * @type {{ el: HTMLElement, range: Range, kind: 'lookup' | 'note' } | null}
 */
let card = null;
/** The open book's view, while one is mounted. */
let shownView = /** @type {any} */ (null);
/** Counts look-ups and note openings, so that a late answer never replaces a newer card. */
let serial = 0;
/** Where the last press in a book document went down, and whether it hit a highlight since. */
let press = { x: 0, y: 0, annotation: false };

const HAN = /\p{Script=Han}/u;
const BLOCKS = 'p, li, dd, dt, td, th, h1, h2, h3, h4, h5, h6, blockquote, figcaption, div, section, article, body';

/** Takes a freshly mounted book's view: its note links and highlight clicks. @param {any} view */
export function cardsOnMount(view) {
  closeCard();
  shownView = view;
  view.addEventListener('show-annotation', () => { press.annotation = true; });
  view.addEventListener('link', (/** @type {CustomEvent} */ e) => onLink(view, e));
  view.addEventListener('relocate', () => followCard());
}

/** Forgets the book when the reader closes. */
export function cardsOnClose() {
  closeCard();
  shownView = null;
}

/**
 * The per-document hook: hides the notes the book keeps out of its flow (footnote asides), and
 * looks up the character under a plain click.
 * @param {any} view @param {Document} doc
 */
export function cardsOnDocument(view, doc) {
  if (view.isFixedLayout) return;
  for (const aside of doc.querySelectorAll('aside')) if (hiddenNote(aside)) aside.setAttribute('hidden', '');
  doc.addEventListener('pointerdown', e => {
    press = { x: e.clientX, y: e.clientY, annotation: false };
    if (card) closeCard();
  });
  doc.addEventListener('click', e => onClick(view, doc, e));
  doc.defaultView?.addEventListener('keydown', onKey, true);
}

/** Closes the open card, if any. */
export function closeCard() {
  serial++;
  card?.el.remove();
  card = null;
}

/** The open card's kind and text (for the automation hook and tests). */
export const openCard = () => (card ? { kind: card.kind, text: card.el.textContent ?? '' } : null);

/** @param {KeyboardEvent} e */
function onKey(e) {
  if (!card || e.key !== 'Escape') return;
  e.preventDefault();
  e.stopImmediatePropagation();
  closeCard();
}

// ---- the look-up card ---------------------------------------------------------------------

/** @param {any} view @param {Document} doc @param {MouseEvent} e */
function onClick(view, doc, e) {
  if (e.button !== 0 || e.detail > 1 || e.defaultPrevented) return;
  if (Math.hypot(e.clientX - press.x, e.clientY - press.y) > CLICK_SLOP) return;
  const selection = doc.getSelection();
  if (selection && !selection.isCollapsed && selection.toString().trim()) return;
  const target = /** @type {Element} */ (e.target);
  if (target?.closest?.('a[href], rt, rp, button, input, select, textarea, audio, video')) return;
  const at = charAt(doc, e.clientX, e.clientY);
  if (!at) return;
  // the highlight's own menu wins: decide once every listener of this click has run
  setTimeout(() => {
    if (press.annotation || shownView !== view) return;
    showLookUp(view, at.node, at.offset, 0);
  }, 0);
}

/**
 * The Han character drawn under a point: its text node and offset, or null when the point is on
 * no character (margins, between lines, Latin text).
 * @param {Document} doc @param {number} x @param {number} y
 */
function charAt(doc, x, y) {
  const d = /** @type {any} */ (doc);
  let node = null, offset = 0;
  if (typeof d.caretPositionFromPoint === 'function') {
    const p = d.caretPositionFromPoint(x, y);
    if (p) ({ offsetNode: node, offset } = p);
  } else if (typeof d.caretRangeFromPoint === 'function') {
    const r = d.caretRangeFromPoint(x, y);
    if (r) ({ startContainer: node, startOffset: offset } = r);
  }
  if (!node || node.nodeType !== 3) return null;
  const text = /** @type {Text} */ (node).data;
  // the caret may stand before or after the character clicked
  for (const start of [offset, offset - 1, offset - 2]) {
    if (start < 0 || start >= text.length) continue;
    const code = text.codePointAt(start) ?? 0;
    const end = start + (code > 0xffff ? 2 : 1);
    if (!HAN.test(String.fromCodePoint(code))) continue;
    const r = doc.createRange();
    r.setStart(node, start);
    r.setEnd(node, end);
    for (const box of r.getClientRects()) {
      if (x >= box.left - 1 && x <= box.right + 1 && y >= box.top - 1 && y <= box.bottom + 1) return { node: /** @type {Text} */ (node), offset: start };
    }
  }
  return null;
}

/**
 * The text of the block holding a text node (ruby annotations left out), with each text node's
 * place in it, so that offsets in the text map back to the book.
 * @param {Text} node
 */
function blockText(node) {
  const block = node.parentElement?.closest(BLOCKS) ?? node.ownerDocument.body;
  /** @type {{ node: Text, start: number }[]} */
  const nodes = [];
  let text = '';
  const walker = node.ownerDocument.createTreeWalker(block, NodeFilter.SHOW_TEXT, {
    acceptNode: n => (n.parentElement?.closest('rt, rp, script, style') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    nodes.push({ node: /** @type {Text} */ (n), start: text.length });
    text += /** @type {Text} */ (n).data;
  }
  return { text, nodes };
}

/** A range over `[start, end)` of a block's text. @param {{ node: Text, start: number }[]} nodes @param {number} start @param {number} end */
function rangeIn(nodes, start, end) {
  const place = (/** @type {number} */ offset, /** @type {boolean} */ atEnd) => {
    const hit = nodes.findLast(n => (atEnd ? n.start < offset : n.start <= offset)) ?? nodes[0];
    return [hit.node, Math.min(hit.node.data.length, offset - hit.start)];
  };
  const range = nodes[0].node.ownerDocument.createRange();
  range.setStart(.../** @type {[Text, number]} */ (place(start, false)));
  range.setEnd(.../** @type {[Text, number]} */ (place(end, true)));
  return range;
}

/**
 * Looks up the word around a character (or the selected word of `length` characters) and shows
 * the card beside it.
 * @param {any} view @param {Text} node @param {number} offset @param {number} length
 */
async function showLookUp(view, node, offset, length) {
  const { text, nodes } = blockText(node);
  const own = nodes.find(n => n.node === node);
  if (!own) return;
  const index = own.start + offset;
  const mine = ++serial;
  // a window of the block around the character is enough (a whole chapter may be one block)
  let lo = Math.max(0, index - WINDOW);
  if (/[\udc00-\udfff]/.test(text[lo] ?? '')) lo--;
  let found = null, failed = false;
  try {
    found = await lookUp(text.slice(lo, index + Math.max(length, 1) + WINDOW), index - lo, { length });
    if (found) found = { ...found, start: found.start + lo, end: found.end + lo };
  } catch (e) {
    console.error(e);
    failed = true;
  }
  if (mine !== serial || shownView !== view || !node.isConnected) return;
  const range = found ? rangeIn(nodes, found.start, found.end) : rangeIn(nodes, index, index + Math.max(1, length || 1));
  const el = element('div', 'aid-card lookup-card');
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', '查字');
  if (!found) {
    el.append(element('div', 'lc-word', text.slice(index, index + Math.max(1, length)).trim() || '　'),
      element('p', 'lc-none', failed ? '字典載入失敗' : '查無此字'));
  } else fillLookUp(el, found);
  open(el, range, 'lookup');
}

/** @param {HTMLElement} el @param {import('../../reading/dictionary.js').LookUp} found */
function fillLookUp(el, found) {
  const head = element('div', 'lc-head');
  head.append(element('span', 'lc-word', found.word));
  const forms = element('span', 'lc-forms');
  forms.append(element('span', 'lc-form-label', '繁'), element('span', 'lc-trad', found.traditional),
    element('span', 'lc-form-label', '简'), element('span', 'lc-simp', found.simplified));
  head.append(forms);
  el.append(head, readingList(found.readings));
  el.append(senseList(found.senses));
  const c = found.char;
  if (c && c.word !== found.word) {
    const part = element('div', 'lc-char');
    const line = element('div', 'lc-head');
    line.append(element('span', 'lc-char-word', c.word));
    if (c.traditional !== c.simplified) line.append(element('span', 'lc-forms', `${c.traditional}／${c.simplified}`));
    part.append(line, readingList(c.readings), senseList(c.senses));
    el.append(part);
  }
  el.append(element('div', 'lc-credit', 'CC-CEDICT'));
}

/** @param {{ pinyin: string, zhuyin: string }[]} readings */
function readingList(readings) {
  const list = element('ol', 'lc-readings');
  for (const r of readings) {
    const item = element('li', 'lc-reading');
    item.append(element('span', 'lc-zhuyin', r.zhuyin), element('span', 'lc-pinyin', r.pinyin));
    list.append(item);
  }
  return list;
}

/** @param {import('../../reading/dictionary.js').Sense[]} senses */
function senseList(senses) {
  const list = element('ul', 'lc-glosses');
  for (const s of senses) {
    const item = element('li', 'lc-sense');
    if (senses.length > 1) item.append(element('span', 'lc-sense-pinyin', s.pinyin));
    item.append(element('span', 'lc-gloss', s.glosses.join('; ')));
    list.append(item);
  }
  return list;
}

/** 查字 on the selection bar: looks up the selected word in the shown page. */
function lookUpSelection() {
  const view = shownView;
  for (const { doc } of view?.renderer?.getContents?.() ?? []) {
    const selection = doc?.getSelection();
    if (!selection || selection.isCollapsed || !selection.rangeCount) continue;
    const range = selection.getRangeAt(0);
    let node = range.startContainer, offset = range.startOffset;
    if (node.nodeType !== 3) {
      const walker = doc.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if (range.intersectsNode(n) && /\S/.test(/** @type {Text} */ (n).data)) { node = n; offset = 0; break; }
    }
    if (node.nodeType !== 3) return;
    // from the first non-space character of the selection
    const data = /** @type {Text} */ (node).data;
    while (offset < data.length && /\s/.test(data[offset])) offset++;
    const length = selection.toString().trim().length;
    selection.removeAllRanges();
    showLookUp(view, /** @type {Text} */ (node), offset, length);
    return;
  }
}

// ---- the note card ------------------------------------------------------------------------

/**
 * A link followed in the book: one that may point at a note is held back while its target is
 * read; a note opens in a card, anything else is followed as before.
 * @param {any} view @param {CustomEvent} e
 */
function onLink(view, e) {
  const { a, href } = e.detail ?? {};
  if (!a || typeof href !== 'string' || !href.includes('#')) return;
  e.preventDefault();
  const mine = ++serial;
  openNote(view, a, href, mine).then(shown => {
    if (!shown && mine === serial) view.goTo(href);
  }, err => {
    console.error(err);
    if (mine === serial) view.goTo(href);
  });
}

/**
 * Finds the link's target (in the shown document, else in its section's document read through
 * the book) and shows it in a card when it is a note. Gives whether it did.
 * @param {any} view @param {Element} a @param {string} href @param {number} mine
 */
async function openNote(view, a, href, mine) {
  const resolved = await view.book?.resolveHref?.(href);
  if (!resolved || typeof resolved.anchor !== 'function') return false;
  const shown = (view.renderer?.getContents?.() ?? []).filter((/** @type {any} */ c) => c.index === resolved.index);
  /** @type {Element | null} */
  let target = null;
  for (const { doc } of shown) {
    target = elementOf(resolved.anchor(doc));
    if (target) break;
  }
  if (!target) {
    const doc = await view.book.sections[resolved.index]?.createDocument?.();
    if (doc) target = elementOf(resolved.anchor(doc));
  }
  if (mine !== serial || !a.isConnected) return mine !== serial;
  const note = target ? noteTarget(a, target) : null;
  if (!note) return false;
  const el = element('div', 'aid-card note-card');
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-label', '註釋');
  const body = element('div', 'nc-body');
  body.append(noteContent(note, document, a.getAttribute('id') ?? ''));
  // the note's text as shown elsewhere in the book (converted when conversion is on)
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) /** @type {Text} */ (n).data = conv(/** @type {Text} */ (n).data);
  el.append(body);
  if (!(hiddenNote(note) && note.ownerDocument === a.ownerDocument)) {
    const go = element('button', 'nc-go', '前往註釋');
    /** @type {HTMLButtonElement} */ (go).type = 'button';
    go.addEventListener('click', () => { closeCard(); view.goTo(href); });
    el.append(go);
  }
  const range = a.ownerDocument.createRange();
  range.selectNodeContents(a);
  open(el, range, 'note');
  return true;
}

/** The element an anchor names: an element, or the start of a range. @param {any} anchor */
function elementOf(anchor) {
  if (!anchor || typeof anchor !== 'object') return null;
  if (anchor.nodeType === 1) return /** @type {Element} */ (anchor);
  const node = anchor.startContainer;
  if (!node) return null;
  return node.nodeType === 1 ? (node.childNodes[anchor.startOffset] ?? node) : node.parentElement;
}

// ---- placing a card -----------------------------------------------------------------------

/** @param {string} tag @param {string} className @param {string} [text] */
function element(tag, className, text) {
  const el = document.createElement(tag);
  el.className = className;
  if (text != null) el.textContent = text;
  return el;
}

/** Shows a card beside a range of the book. @param {HTMLElement} el @param {Range} range @param {'lookup' | 'note'} kind */
function open(el, range, kind) {
  card?.el.remove();
  const reader = $('#reader');
  if (!reader) return;
  reader.append(el);
  card = { el, range, kind };
  place();
}

/** After a movement: the card follows its text while it is shown, and closes once it is not. */
function followCard() {
  if (!card) return;
  const shown = shownView?.lastLocation?.range;
  const start = card.range.startContainer;
  if (!start.isConnected || (shown && shown.startContainer.ownerDocument === start.ownerDocument && !shown.intersectsNode(start))) closeCard();
  else place();
}

/** The range's box in the window, from its frame's place. @param {Range} range */
function boxOf(range) {
  const frame = range.startContainer.ownerDocument?.defaultView?.frameElement;
  const at = frame?.getBoundingClientRect() ?? { left: 0, top: 0 };
  const rects = [...range.getClientRects()].filter(r => r.width > 0 || r.height > 0);
  const r = rects.length ? rects : [range.getBoundingClientRect()];
  const left = Math.min(...r.map(b => b.left)), right = Math.max(...r.map(b => b.right));
  const top = Math.min(...r.map(b => b.top)), bottom = Math.max(...r.map(b => b.bottom));
  return { left: left + at.left, right: right + at.left, top: top + at.top, bottom: bottom + at.top };
}

/** Puts the open card beside its text, inside the page area, flipping sides at the edge. */
function place() {
  if (!card) return;
  const { el, range } = card;
  const node = range.startContainer;
  const styleOf = (node.nodeType === 1 ? /** @type {Element} */ (node) : node.parentElement);
  const vertical = !!styleOf && (node.ownerDocument?.defaultView?.getComputedStyle(styleOf).writingMode ?? '').startsWith('vertical');
  const box = boxOf(range);
  const area = ($('#bookWrap') ?? document.body).getBoundingClientRect();
  el.classList.toggle('beside-column', vertical);
  el.style.left = '0px';
  el.style.top = '0px';
  el.style.maxHeight = `${Math.max(120, area.height - 2 * EDGE)}px`;
  const { width, height } = el.getBoundingClientRect();
  const clamp = (/** @type {number} */ v, /** @type {number} */ lo, /** @type {number} */ hi) => Math.max(lo, Math.min(hi, v));
  let left, top;
  if (vertical) {
    // left of the column (the way the text goes on), else right of it
    const roomLeft = box.left - area.left - GAP - EDGE, roomRight = area.right - box.right - GAP - EDGE;
    left = roomLeft >= width || roomLeft >= roomRight ? box.left - GAP - width : box.right + GAP;
    top = clamp(box.top, area.top + EDGE, area.bottom - height - EDGE);
  } else {
    // below the line, else above it
    const roomBelow = area.bottom - box.bottom - GAP - EDGE, roomAbove = box.top - area.top - GAP - EDGE;
    top = roomBelow >= height || roomBelow >= roomAbove ? box.bottom + GAP : box.top - GAP - height;
    left = clamp(box.left, area.left + EDGE, area.right - width - EDGE);
  }
  el.style.left = `${Math.round(left)}px`;
  el.style.top = `${Math.round(top)}px`;
}

/** Wires the selection bar's 查字, Escape and clicks outside a card; called once at start-up. */
export function wireCards() {
  $('#selLookUp')?.addEventListener('click', () => lookUpSelection());
  window.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', e => {
    if (card && !card.el.contains(/** @type {Node} */ (e.target))) closeCard();
  }, true);
  window.addEventListener('resize', () => place());
}
