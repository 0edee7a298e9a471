// Readings shown beside the text (注音 mode): every Han character of the shown page gets its
// reading (注音 or pinyin), read by paragraph so that polyphones are read by their words.
// The readings are not put into the text: the text is only spaced for them (a wider line gap
// and letter spacing, one style change) and the readings of the paragraphs on and around the
// shown page are drawn in a layer of their own beside the document's body, each placed by its
// character's box. The engines lay a ruby annotation per character out many times slower than
// the text itself (a 6,000-character chapter took over a second in WebKitGTK against a tenth of
// that without); placed readings cost only the page's few hundred boxes. Since the layer is no
// part of the body, locations, highlights, search and quotes see only the book's own text.
import { DISPLAY_ADDED } from '../engine/epubcfi.js';
import { readingsOf } from './zhuyin.js';
import { SIDE_CLASS, TEXT_ENGINE } from './typeset.js';

/** The reading aids: 注音符號 or pinyin. */
export const AIDS = /** @type {const} */ (['zhuyin', 'pinyin']);

/** Root attribute of a document with readings: "vertical" or "horizontal", as its body is set. */
const AID_ATTRIBUTE = 'data-vm-zy';
/** Root attribute naming the aid: "zhuyin" or "pinyin". */
const KIND_ATTRIBUTE = 'data-vm-aid';
/** Class of the layer the readings are drawn in. */
export const LAYER_CLASS = 'vm-zy-layer';

const XHTML = 'http://www.w3.org/1999/xhtml';
const HAN = /\p{Script=Han}/u;

/** Elements whose text gets no readings: code, the book's own ruby and what is not shown. */
const SKIP = new Set(['head', 'script', 'style', 'template', 'noscript', 'title', 'textarea', 'select',
  'ruby', 'rt', 'rp', 'svg', 'math', 'code', 'kbd', 'samp']);

/** Elements that begin a run of context of their own (a paragraph is read as one text). */
const BLOCKS = new Set(['address', 'article', 'aside', 'blockquote', 'body', 'caption', 'dd', 'div',
  'dl', 'dt', 'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'li',
  'main', 'nav', 'ol', 'p', 'pre', 'section', 'table', 'td', 'th', 'tr', 'ul', 'br', 'hr']);

/** Characters of paragraphs drawn on each side of the shown page, so that a page turned to has its readings. */
const AROUND = 1500;
/** How long after a page is drawn the paragraphs around it are (ms): a page turned on meanwhile skips them. */
const AROUND_DELAY = 60;

/** @param {Node} node */
const nameOf = node => /** @type {Element} */ (node).localName?.toLowerCase() ?? '';

/** The nearest block ancestor of a text node (its paragraph). @param {Node} node */
function blockOf(node) {
  let el = node.parentNode;
  while (el && el.nodeType === 1 && !BLOCKS.has(nameOf(el))) el = el.parentNode;
  return el;
}

/**
 * One paragraph's text nodes, their readings once read, and its drawn readings with the place
 * of its first reading's character when drawn (a later layout that moved it means drawing anew).
 * @typedef {{ texts: Text[], chars: number, readings: import('./zhuyin.js').Reading[] | null,
 *   drawn: Element[] | null, mark: string }} Paragraph
 */

/**
 * @typedef {{ aid: 'zhuyin' | 'pinyin', vertical: boolean, layer: Element, paragraphs: Paragraph[],
 *   pinyin?: import('./zhuyin.js').PinyinModule, range: Range | null, timer: number }} Readings
 */

/** @type {WeakMap<Document, Readings>} */
const prepared = new WeakMap();
/** The character each drawn reading stands beside. @type {WeakMap<Element, { text: Text, offset: number, char: string }>} */
const baseOf = new WeakMap();

/**
 * Readies a section document for readings: marks its root (the style sheet then spaces the text
 * for them), collects its paragraphs and puts the empty layer after its body. The readings
 * themselves are drawn by `drawReadings` for the page shown. Needs the pinyin library loaded.
 * @param {Document} doc
 * @param {{ aid?: string, pinyin?: import('./zhuyin.js').PinyinModule }} [options]
 *   `aid` 'zhuyin' (the default) or 'pinyin'
 * @returns {number} the number of paragraphs found (0 for a document readied before)
 */
export function annotateDoc(doc, { aid = 'zhuyin', pinyin } = {}) {
  const body = doc?.body;
  const root = doc?.documentElement;
  if (!body || !root || prepared.has(doc)) return 0;
  const walker = doc.createTreeWalker(body, 0x5 /* SHOW_ELEMENT | SHOW_TEXT */, {
    acceptNode: node => node.nodeType === 1
      ? (SKIP.has(nameOf(node)) ? 2 /* REJECT */ : 3 /* SKIP */)
      : 1 /* ACCEPT */,
  });
  /** @type {Paragraph[]} */
  const paragraphs = [];
  let block = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = /** @type {Text} */ (n);
    const at = blockOf(text);
    if (at !== block || !paragraphs.length) {
      paragraphs.push({ texts: [], chars: 0, readings: null, drawn: null, mark: '' });
      block = at;
    }
    const paragraph = paragraphs[paragraphs.length - 1];
    paragraph.texts.push(text);
    paragraph.chars += text.data.length;
  }
  const vertical = (doc.defaultView?.getComputedStyle(body).writingMode ?? '').startsWith('vertical');
  const kind = aid === 'pinyin' ? 'pinyin' : 'zhuyin';
  root.setAttribute(AID_ATTRIBUTE, vertical ? 'vertical' : 'horizontal');
  root.setAttribute(KIND_ATTRIBUTE, kind);
  const layer = doc.createElementNS(XHTML, 'div');
  layer.setAttribute('class', LAYER_CLASS);
  layer.setAttribute('aria-hidden', 'true');
  layer.setAttribute(DISPLAY_ADDED, '');
  root.append(layer);
  const state = /** @type {Readings} */ ({
    aid: kind, vertical, layer, paragraphs, pinyin, range: null, timer: 0,
  });
  prepared.set(doc, state);
  // a new layout (window, type, faces arriving) moves the characters: the shown readings follow
  const redraw = () => { if (state.range) drawReadings(doc, state.range); };
  const Observer = doc.defaultView?.ResizeObserver;
  if (Observer) new Observer(redraw).observe(body);
  doc.fonts?.addEventListener('loadingdone', redraw);
  return paragraphs.length;
}

/**
 * Draws the readings of the paragraphs on the page shown (`range`, the shown text) and, in a
 * later task, of those around it (so that a page turned to has its readings), taking away those
 * drawn further off. A paragraph drawn before is drawn again only when a new layout has moved
 * its characters.
 * @param {Document} doc
 * @param {Range} range
 * @returns {number} the number of readings drawn anew for the page
 */
export function drawReadings(doc, range) {
  const state = prepared.get(doc);
  if (!state || !range || range.startContainer.ownerDocument !== doc) return 0;
  state.range = range;
  const { paragraphs } = state;
  if (!paragraphs.length) return 0;
  const first = firstFrom(paragraphs, range);
  let last = first;
  while (last + 1 < paragraphs.length && startsBefore(paragraphs[last + 1], range)) last++;
  const count = drawSpan(state, first, last);
  clearTimeout(state.timer);
  state.timer = setTimeout(() => {
    if (state.range !== range || !state.layer.isConnected) return;
    // paragraphs around the page, some AROUND characters each way
    let from = first, to = last;
    for (let chars = 0; from > 0 && chars < AROUND; ) chars += paragraphs[--from].chars;
    for (let chars = 0; to + 1 < paragraphs.length && chars < AROUND; ) chars += paragraphs[++to].chars;
    paragraphs.forEach((paragraph, k) => { if ((k < from || k > to) && paragraph.drawn) forget(paragraph); });
    drawSpan(state, from, to);
  }, AROUND_DELAY);
  return count;
}

/**
 * Draws the readings of paragraphs `from` to `to`. @param {Readings} state @param {number} from
 * @param {number} to @returns {number} the readings drawn anew
 */
function drawSpan(state, from, to) {
  const doc = /** @type {Document} */ (state.layer.ownerDocument);
  const origin = state.layer.getBoundingClientRect();
  /** The size and spacing of each parent of text drawn for, read once a drawing. @type {Map<Element, { size: number, spacing: number }>} */
  const styles = new Map();
  const body = doc.body;
  if (body) state.layer.setAttribute('style', `font-family:${doc.defaultView?.getComputedStyle(body).fontFamily ?? 'serif'}`);
  const fragment = doc.createDocumentFragment();
  let count = 0;
  for (let k = from; k <= to; k++) count += drawParagraph(state, state.paragraphs[k], origin, styles, fragment);
  if (fragment.childNodes.length) state.layer.append(fragment);
  return count;
}

/** Takes a paragraph's readings away. @param {Paragraph} paragraph */
function forget(paragraph) {
  for (const el of paragraph.drawn ?? []) el.remove();
  paragraph.drawn = null;
  paragraph.mark = '';
}

/** The first paragraph that ends at or after the range's start. @param {Paragraph[]} paragraphs @param {Range} range */
function firstFrom(paragraphs, range) {
  let lo = 0, hi = paragraphs.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const texts = paragraphs[mid].texts;
    const end = texts[texts.length - 1];
    if (comparePoint(range, end, end.data.length) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** True for a paragraph that begins before the range's end. @param {Paragraph} paragraph @param {Range} range */
const startsBefore = (paragraph, range) => comparePoint(range, paragraph.texts[0], 0) <= 0;

/** Where a point lies against a range (−1 before, 0 in, 1 after); a point no longer in the document is after. */
function comparePoint(/** @type {Range} */ range, /** @type {Node} */ node, /** @type {number} */ offset) {
  try {
    return range.comparePoint(node, offset);
  } catch {
    return 1;
  }
}

/**
 * The box of one character, or null when it is not laid out (a part of the section not shown).
 * @param {Range} probe @param {Text} text @param {number} at @param {number} length
 */
function boxOf(probe, text, at, length) {
  probe.setStart(text, at);
  probe.setEnd(text, at + length);
  const rects = probe.getClientRects();
  const box = rects[0];
  return box && (box.width || box.height) ? box : null;
}

/**
 * The boxes of a paragraph's first and last characters with a reading, as text ('none' when
 * the paragraph is not laid out). @param {Paragraph} paragraph @param {'zhuyin' | 'pinyin'} key
 * @param {Range} probe @param {DOMRect} origin
 */
function markOf(paragraph, key, probe, origin) {
  const readings = /** @type {import('./zhuyin.js').Reading[]} */ (paragraph.readings);
  /** @type {[Text, number, number][]} */
  const ends = [];
  let k = 0;
  for (const text of paragraph.texts) {
    for (let at = 0; at < text.data.length;) {
      const r = readings[k++];
      if (!r) break;
      if (r[key]) {
        if (!ends.length) ends.push([text, at, r.char.length]);
        else ends[1] = [text, at, r.char.length];
      }
      at += r.char.length;
    }
  }
  const boxes = ends.map(([text, at, length]) => boxOf(probe, text, at, length));
  if (!boxes.length || !boxes[0]) return 'none';
  return boxes.map(b => b ? [b.left - origin.left, b.top - origin.top, b.width, b.height].map(Math.round).join(',') : '-').join(' ');
}

/**
 * Draws one paragraph's readings into `fragment` unless they are drawn where its characters
 * stand now. @param {Readings} state @param {Paragraph} paragraph @param {DOMRect} origin
 * @param {Map<Element, { size: number, spacing: number }>} styles @param {DocumentFragment} fragment
 */
function drawParagraph(state, paragraph, origin, styles, fragment) {
  const doc = state.layer.ownerDocument;
  const probe = doc.createRange();
  const key = state.aid;
  if (!paragraph.readings) {
    const whole = paragraph.texts.map(t => t.data).join('');
    paragraph.readings = HAN.test(whole) ? readingsOf(whole, { pinyin: state.pinyin }) : [];
  }
  const readings = paragraph.readings;
  if (!readings.length) return 0;
  // where its first and last characters with a reading stand now, against where they stood
  // when drawn
  const mark = markOf(paragraph, key, probe, origin);
  if (paragraph.drawn && paragraph.mark === mark) return 0;
  if (paragraph.drawn) forget(paragraph);
  paragraph.mark = mark;
  paragraph.drawn = [];
  if (mark === 'none') return 0;
  const win = /** @type {Window} */ (doc.defaultView);
  let k = 0;
  let count = 0;
  for (const text of paragraph.texts) {
    const parent = /** @type {Element} */ (text.parentNode);
    if (!parent || parent.closest?.(`.${SIDE_CLASS}`)) { k += Array.from(text.data).length; continue; }
    let style = styles.get(parent);
    if (!style) {
      const computed = win.getComputedStyle(parent);
      style = { size: parseFloat(computed.fontSize) || 16, spacing: parseFloat(computed.letterSpacing) || 0 };
      styles.set(parent, style);
    }
    for (let at = 0; at < text.data.length;) {
      const r = readings[k++];
      if (!r) break;
      const length = r.char.length;
      const reading = r[key];
      const box = reading ? boxOf(probe, text, at, length) : null;
      at += length;
      if (!box) continue;
      const el = doc.createElementNS(XHTML, 'span');
      if (key === 'zhuyin') spellZhuyin(el, reading);
      else el.append(reading);
      el.setAttribute('style', placeOf(state, key, box, origin, style));
      baseOf.set(el, { text, offset: at - length, char: r.char });
      paragraph.drawn.push(el);
      fragment.append(el);
      count++;
    }
  }
  return count;
}

/**
 * Where a reading stands, as style text: in vertical writing at the right of its character and
 * along its extent (less the letter spacing after it); 注音 in horizontal writing in the spacing
 * after its character, centred on it across the line; pinyin in horizontal writing above it.
 * Upright letters that the engine paints lower than their boxes (`TEXT_ENGINE.uprightShift`)
 * are moved by the difference between the character's shift and their own.
 * @param {Readings} state @param {'zhuyin' | 'pinyin'} key @param {DOMRect} box @param {DOMRect} origin
 * @param {{ size: number, spacing: number }} style
 */
function placeOf(state, key, box, origin, style) {
  const size = Math.max(9, style.size / 3);
  const x = box.left - origin.left, y = box.top - origin.top;
  const px = (/** @type {number} */ n) => `${n.toFixed(1)}px`;
  if (state.vertical) {
    const shift = key === 'zhuyin' ? TEXT_ENGINE.uprightShift * (style.size - size) : 0;
    // centred on the character's glyph (its box less the spacing after it), long enough for
    // three letters and a dot
    const glyph = Math.max(0, box.height - style.spacing);
    const start = y + (TEXT_ENGINE.spacingLeads ? style.spacing : 0);
    const height = Math.max(box.height, 3.6 * size);
    // beside the right edge of the character's em box (its box across the line is as wide as
    // the face's ascent and descent)
    return `left:${px(x + box.width / 2 + style.size / 2)};top:${px(start + shift + (glyph - height) / 2)};height:${px(height)};font-size:${px(size)}`;
  }
  if (key === 'zhuyin') {
    const height = Math.max(box.height, 3.2 * size);
    return `left:${px(x + box.width - style.spacing)};top:${px(y + (box.height - height) / 2)};width:${px(Math.max(style.spacing, 1.5 * size))};height:${px(height)};font-size:${px(size)}`;
  }
  const glyph = Math.max(0, box.width - style.spacing);
  const width = Math.max(glyph, 3.6 * size);
  return `left:${px(x + (glyph - width) / 2)};top:${px(y - 1.3 * size)};width:${px(width)};font-size:${px(size)}`;
}

/**
 * Writes a syllable of 注音 into its element: the letters as text, the tone mark after them and
 * the neutral tone's dot before them each in a span of its own, which the style sheet sets
 * beside the letters (the tone at the right of the last letter in a column, as Taiwanese books
 * print it). A tone mark before the 兒化 ㄦ stays before it.
 * @param {Element} el @param {string} zhuyin
 */
function spellZhuyin(el, zhuyin) {
  const doc = /** @type {Document} */ (el.ownerDocument);
  const [, dot, letters, tone, rest] = /^(˙?)([^ˊˇˋ]*)([ˊˇˋ]?)(.*)$/u.exec(zhuyin) ?? ['', '', zhuyin, '', ''];
  const mark = (/** @type {string} */ name, /** @type {string} */ char) => {
    const span = doc.createElementNS(XHTML, 'span');
    span.setAttribute('class', name);
    span.append(char);
    return span;
  };
  if (dot) el.append(mark('zy-n', dot));
  el.append(letters);
  if (tone) el.append(mark('zy-t', tone));
  if (rest) el.append(rest);
}

/**
 * The readings drawn in a document with the character each stands beside, for checking what
 * the reader sees.
 * @param {Document} doc
 * @returns {{ el: Element, text: Text, offset: number, char: string }[]}
 */
export function drawnReadings(doc) {
  const state = prepared.get(doc);
  if (!state) return [];
  return state.paragraphs.flatMap(p => p.drawn ?? []).filter(el => el.isConnected)
    .map(el => ({ el, .../** @type {{ text: Text, offset: number, char: string }} */ (baseOf.get(el)) }));
}

/**
 * The text of a range as a reader quotes it: the book's text without its own ruby annotations.
 * @param {Range} range
 * @returns {string}
 */
export function quotedText(range) {
  const contents = range.cloneContents();
  if (!contents.querySelector?.('rt, rp')) return range.toString();
  for (const el of contents.querySelectorAll('rt, rp')) el.remove();
  return contents.textContent ?? '';
}

/**
 * The style text of readings. The text of a document with readings is spaced for them: lines
 * further apart (`lineHeight` plus half an em, more for small type: a reading with its tone
 * mark must fit in the half of the gap beside its line, since at a page's edge nothing is
 * shown beyond it), and
 * letters apart where a reading is longer than its character, so that neighbours' readings do
 * not meet (注音 in a column of up to three letters beside a character in vertical writing,
 * beside it in a column of its own between characters in horizontal writing; pinyin along its
 * character, on its right in vertical and above it in horizontal writing). A reading is set at a
 * third of its character's size but never under 9 px (smaller letters are not legible). In a
 * column of 注音 the tone mark takes no room: it stands beside the last letter, to its right, in
 * its horizontal form, and the neutral tone's dot above the first letter.
 * @param {{ lineHeight?: number }} [options]
 * @returns {string}
 */
export function readingCSS({ lineHeight = 2 } = {}) {
  const on = `:root[${AID_ATTRIBUTE}]`;
  const v = `:root[${AID_ATTRIBUTE}="vertical"]`;
  const h = `:root[${AID_ATTRIBUTE}="horizontal"]`;
  const zy = `[${KIND_ATTRIBUTE}="zhuyin"]`;
  const py = `[${KIND_ATTRIBUTE}="pinyin"]`;
  const size = 'max(0.33em, 9px)';
  const text = sel => `${sel} body, ${sel} body *`;
  const layer = `.${LAYER_CLASS}`;
  return [
    `${text(on)} { line-height: max(calc(${(Number(lineHeight) || 2) + 0.5}em), calc(1em + 3.8 * ${size})) !important; }`,
    `${text(`${v}${zy}`)} { letter-spacing: max(0px, calc(3 * ${size} - 1em)) !important; }`,
    `${text(`${h}${zy}`)} { letter-spacing: calc(1.5 * ${size}) !important; }`,
    `${text(`${on}${py}`)} { letter-spacing: max(0px, calc(3.2 * ${size} - 1em)) !important; }`,
    `${on} .${SIDE_CLASS}, ${on} .vm-tcy, ${on} .vm-tcy * { letter-spacing: 0 !important; }`,
    `${layer} { position: absolute; left: 0; top: 0; width: 0; height: 0; margin: 0; padding: 0; border: 0; pointer-events: none; -webkit-user-select: none; user-select: none; color: inherit; }`,
    `${layer} > span { position: absolute; display: block; text-align: center; line-height: 1; white-space: nowrap; font-style: normal; font-weight: normal; letter-spacing: 0; text-indent: 0; }`,
    // columns of 注音: upright letters along the character, beside its right edge
    `${v}${zy} ${layer} > span, ${h}${zy} ${layer} > span { writing-mode: vertical-rl; text-orientation: upright; padding-left: 0.15em; }`,
    `${v}${zy} ${layer} .zy-t, ${h}${zy} ${layer} .zy-t { display: inline-block; writing-mode: horizontal-tb; font-feature-settings: normal; line-height: 1; width: 0.5em; height: 1em; margin: -0.7em 0 -0.3em; vertical-align: 0.9em; }`,
    `${v}${zy} ${layer} .zy-n, ${h}${zy} ${layer} .zy-n { display: inline-block; writing-mode: horizontal-tb; font-feature-settings: normal; line-height: 1; width: 1em; height: 0.5em; text-align: center; }`,
    // pinyin: along the character, turned on its side in vertical writing
    `${v}${py} ${layer} > span { writing-mode: vertical-rl; text-orientation: mixed; padding-left: 0.15em; }`,
  ].join('\n');
}
