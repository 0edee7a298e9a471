// Readings shown beside the text: every Han character of a shown section document gets its
// reading (注音 or pinyin) as ruby, read by paragraph so that polyphones are read by their
// words. The ruby elements are display wrappers and the readings display additions: locations,
// highlights and search count only the book's own text, with or without the readings.
import { DISPLAY_WRAPPER, DISPLAY_ADDED } from '../engine/epubcfi.js';
import { readingsOf } from './zhuyin.js';

/** Class of the ruby elements put around annotated characters. */
export const RUBY_CLASS = 'vm-zy';

/** Root attribute of an annotated document: "vertical" or "horizontal", as its body is set. */
const AID_ATTRIBUTE = 'data-vm-zy';

/**
 * Attribute of a ruby whose annotation is longer than one size of its own type: its length in
 * tenths (see `annotationLength`), which the style sheet turns into room after the character.
 */
const LENGTH_ATTRIBUTE = 'data-zy';
const MAX_LENGTH = 60;

/** The reading aids: 注音符號 or pinyin. */
export const AIDS = /** @type {const} */ (['zhuyin', 'pinyin']);

const XHTML = 'http://www.w3.org/1999/xhtml';
const HAN = /\p{Script=Han}/u;

/** Elements whose text is never annotated: code, the book's own ruby and what is not shown. */
const SKIP = new Set(['head', 'script', 'style', 'template', 'noscript', 'title', 'textarea', 'select',
  'ruby', 'rt', 'rp', 'svg', 'math', 'code', 'kbd', 'samp']);

/** Elements that begin a run of context of their own (a paragraph is read as one text). */
const BLOCKS = new Set(['address', 'article', 'aside', 'blockquote', 'body', 'caption', 'dd', 'div',
  'dl', 'dt', 'figcaption', 'figure', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'li',
  'main', 'nav', 'ol', 'p', 'pre', 'section', 'table', 'td', 'th', 'tr', 'ul', 'br', 'hr']);

/** @param {Node} node */
const nameOf = node => /** @type {Element} */ (node).localName?.toLowerCase() ?? '';

/** The nearest block ancestor of a text node (its paragraph). @param {Node} node */
function blockOf(node) {
  let el = node.parentNode;
  while (el && el.nodeType === 1 && !BLOCKS.has(nameOf(el))) el = el.parentNode;
  return el;
}

/**
 * Puts the reading of every Han character of the document's body beside it as ruby:
 * `<ruby class="vm-zy">字<rt>ㄗˋ</rt></ruby>`, the ruby a display wrapper and the rt a display
 * addition (see epubcfi.js). Text in scripts, styles, code and the book's own ruby is left as
 * it is, and so are characters without a known reading. Needs the pinyin library loaded.
 * @param {Document} doc
 * @param {{ aid?: string, pinyin?: import('./zhuyin.js').PinyinModule }} [options]
 *   `aid` 'zhuyin' (the default) or 'pinyin'
 * @returns {number} the number of characters annotated
 */
export function annotateDoc(doc, { aid = 'zhuyin', pinyin } = {}) {
  const body = doc?.body;
  if (!body) return 0;
  const walker = doc.createTreeWalker(body, 0x5 /* SHOW_ELEMENT | SHOW_TEXT */, {
    acceptNode: node => node.nodeType === 1
      ? (SKIP.has(nameOf(node)) ? 2 /* REJECT */ : 3 /* SKIP */)
      : 1 /* ACCEPT */,
  });
  // text nodes grouped by paragraph, each paragraph read as one text
  /** @type {Text[][]} */
  const groups = [];
  let block = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = /** @type {Text} */ (n);
    const at = blockOf(text);
    if (at !== block || !groups.length) { groups.push([]); block = at; }
    groups[groups.length - 1].push(text);
  }
  const vertical = (doc.defaultView?.getComputedStyle(body).writingMode ?? '').startsWith('vertical');
  doc.documentElement.setAttribute(AID_ATTRIBUTE, vertical ? 'vertical' : 'horizontal');
  const ruby = doc.createElementNS(XHTML, 'ruby');
  const key = aid === 'pinyin' ? 'pinyin' : 'zhuyin';
  ruby.setAttribute('class', key === 'pinyin' ? `${RUBY_CLASS} zy-p` : RUBY_CLASS);
  ruby.setAttribute(DISPLAY_WRAPPER, '');
  const rt = doc.createElementNS(XHTML, 'rt');
  rt.setAttribute(DISPLAY_ADDED, '');
  ruby.append(doc.createTextNode(''), rt);
  rt.append(doc.createTextNode(''));
  let count = 0;
  for (const texts of groups) {
    const whole = texts.map(t => t.data).join('');
    if (!HAN.test(whole)) continue;
    const readings = readingsOf(whole, { pinyin });
    let k = 0;
    for (const text of texts) {
      const length = Array.from(text.data).length;
      const mine = readings.slice(k, k + length);
      k += length;
      if (!mine.some(r => r[key])) continue;
      const fragment = doc.createDocumentFragment();
      let plain = '';
      for (const r of mine) {
        if (!r[key]) { plain += r.char; continue; }
        if (plain) { fragment.append(plain); plain = ''; }
        const one = /** @type {Element} */ (ruby.cloneNode(true));
        /** @type {Text} */ (one.firstChild).data = r.char;
        if (key === 'zhuyin') spellZhuyin(/** @type {Element} */ (one.lastChild), r.zhuyin);
        else /** @type {Text} */ (one.lastChild.firstChild).data = r[key];
        const length = annotationLength(r[key], key, vertical);
        if (length > 10) one.setAttribute(LENGTH_ATTRIBUTE, String(Math.min(length, MAX_LENGTH)));
        fragment.append(one);
        count++;
      }
      if (plain) fragment.append(plain);
      text.replaceWith(fragment);
    }
  }
  return count;
}

/**
 * How long an annotation runs along the line, in tenths of its font size: the 注音 letters and
 * tone mark (the neutral tone's dot takes 0.6), or pinyin letters at about half a size each.
 * @param {string} reading @param {string} key @param {boolean} vertical
 */
function annotationLength(reading, key, vertical) {
  if (key !== 'zhuyin') return Math.ceil(reading.length * 5.5);
  let length = 0;
  for (const ch of reading) length += ch === '˙' ? 6 : 10;
  return length;
}

/**
 * Writes a syllable of 注音 into its rt: the letters as text, the tone mark after them and the
 * neutral tone's dot before them each in a span of its own, which the style sheet sets beside the
 * letters (in vertical writing the tone stands to their right, as Taiwanese books print it).
 * @param {Element} rt @param {string} zhuyin
 */
function spellZhuyin(rt, zhuyin) {
  const [, dot, letters, tone] = /^(˙?)(.*?)([ˊˇˋ]?)$/u.exec(zhuyin) ?? ['', '', zhuyin, ''];
  const text = /** @type {Text} */ (rt.firstChild);
  text.data = letters;
  const doc = /** @type {Document} */ (rt.ownerDocument);
  const mark = (cls, char) => {
    const span = doc.createElementNS(XHTML, 'span');
    span.setAttribute('class', cls);
    span.textContent = char;
    return span;
  };
  if (dot) rt.prepend(mark('zy-n', dot));
  if (tone) rt.append(mark('zy-t', tone));
}

/**
 * The text of a range as a reader quotes it: the book's text without the readings put beside
 * it (nor the book's own ruby annotations).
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
 * The style text of the readings: beside each character, on the right in vertical writing and
 * above in horizontal (`over` in both; 注音 at the right in horizontal writing too where the
 * engine supports `inter-character`), never selectable. The annotation is set at a third of
 * the text's size but never under 9 px (under that the letters are not legible, and WebKit
 * will not go smaller for sizes in em anyway). Where an annotation is longer than its character,
 * letter spacing after the character makes room for it: the engines differ in how they make
 * such room by themselves, and WebKit lets a long annotation run into its neighbours'. In
 * vertical writing the tone mark follows the letters in their column without the fonts'
 * vertical alternates (WebKitGTK paints those tone marks blank), and the neutral tone's dot
 * stands above the first letter. (Setting the tone mark beside the last letter, as Taiwanese
 * books do, would need it moved out of its place, which WebKitGTK does not paint inside an
 * annotation of a paginated document.)
 * @returns {string}
 */
export function rubyCSS() {
  const ruby = `ruby.${RUBY_CLASS}`;
  const v = `:root[${AID_ATTRIBUTE}="vertical"]`;
  const size = 'max(0.33em, 9px)';
  const rules = [
    `${ruby} { ruby-position: over; ruby-align: center; }`,
    `${ruby} > rt { font-size: ${size}; line-height: 1; -webkit-user-select: none; user-select: none; font-style: normal; font-weight: normal; letter-spacing: 0; text-indent: 0; text-emphasis: none; -webkit-text-emphasis: none; }`,
    `${v} ${ruby} > rt { text-orientation: upright; line-height: 1.2; }`,
    `${v} ${ruby}.zy-p > rt { text-orientation: mixed; }`,
    `${ruby} .zy-t { font-feature-settings: normal; }`,
    `${v} ${ruby} .zy-n { display: inline-block; inline-size: 0.6em; text-align: center; }`,
  ];
  for (let length = 11; length <= MAX_LENGTH; length++) {
    rules.push(`${ruby}[${LENGTH_ATTRIBUTE}="${length}"] { letter-spacing: max(0px, calc(${length / 10} * ${size} - 1em)); }`);
  }
  // In horizontal writing 注音 stands in a column at the right of its character where the engine
  // can set it so (WebKit), which makes its own room; an engine without `inter-character` drops
  // the declaration and sets it above, making room by itself.
  const h = `:root[${AID_ATTRIBUTE}="horizontal"] ${ruby}:not(.zy-p)`;
  rules.push(`${h} { ruby-position: inter-character; letter-spacing: 0; }`, `${h} > rt { text-orientation: upright; }`);
  return rules.join('\n');
}
