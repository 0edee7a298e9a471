// Readings shown beside the text: every Han character of a shown section document gets its
// reading (注音 or pinyin) as ruby, read by paragraph so that polyphones are read by their
// words. The ruby elements are display wrappers and the readings display additions: locations,
// highlights and search count only the book's own text, with or without the readings.
import { DISPLAY_WRAPPER, DISPLAY_ADDED } from '../engine/epubcfi.js';
import { readingsOf } from './zhuyin.js';
import { TEXT_ENGINE } from './typeset.js';

/** Class of the ruby elements put around annotated characters. */
export const RUBY_CLASS = 'vm-zy';

/** Root attribute of an annotated document: "vertical" or "horizontal", as its body is set. */
const AID_ATTRIBUTE = 'data-vm-zy';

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
 * Puts the reading of every Han character of the document's body beside it as ruby, one ruby
 * per run of annotated characters with a reading after each of them:
 * `<ruby class="vm-zy">銀<rt>ㄧㄣ<span class="zy-t">ˊ</span></rt>行<rt>…</rt></ruby>` (far fewer
 * elements to lay out than a ruby per character). The ruby is a display wrapper and each rt a
 * display addition (see epubcfi.js). Text in scripts, styles, code and the book's own ruby is
 * left as it is, and so are characters without a known reading. Needs the pinyin library loaded.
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
  const key = aid === 'pinyin' ? 'pinyin' : 'zhuyin';
  const ruby = doc.createElementNS(XHTML, 'ruby');
  ruby.setAttribute('class', key === 'pinyin' ? `${RUBY_CLASS} zy-p` : RUBY_CLASS);
  ruby.setAttribute(DISPLAY_WRAPPER, '');
  const rt = doc.createElementNS(XHTML, 'rt');
  rt.setAttribute(DISPLAY_ADDED, '');
  const marks = { tone: doc.createElementNS(XHTML, 'span'), dot: doc.createElementNS(XHTML, 'span') };
  marks.tone.setAttribute('class', 'zy-t');
  marks.dot.setAttribute('class', 'zy-n');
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
      /** @type {Element | null} */
      let run = null;
      for (const r of mine) {
        if (!r[key]) { plain += r.char; run = null; continue; }
        if (plain) { fragment.append(plain); plain = ''; }
        if (!run) { run = /** @type {Element} */ (ruby.cloneNode(false)); fragment.append(run); }
        const one = /** @type {Element} */ (rt.cloneNode(false));
        if (key === 'zhuyin') spellZhuyin(one, r.zhuyin, marks);
        else one.append(r[key]);
        run.append(r.char, one);
        count++;
      }
      if (plain) fragment.append(plain);
      text.replaceWith(fragment);
    }
  }
  return count;
}

/**
 * Writes a syllable of 注音 into its rt: the letters as text, the tone mark after them and the
 * neutral tone's dot before them each in a span of its own, which the style sheet sets beside
 * the letters (the tone at the right of the last letter in a column, as Taiwanese books print
 * it). A tone mark before the 兒化 ㄦ stays before it.
 * @param {Element} rt @param {string} zhuyin @param {{ tone: Element, dot: Element }} marks
 */
function spellZhuyin(rt, zhuyin, marks) {
  const [, dot, letters, tone, rest] = /^(˙?)([^ˊˇˋ]*)([ˊˇˋ]?)(.*)$/u.exec(zhuyin) ?? ['', '', zhuyin, '', ''];
  const mark = (template, char) => {
    const span = /** @type {Element} */ (template.cloneNode(false));
    span.append(char);
    return span;
  };
  if (dot) rt.append(mark(marks.dot, dot));
  rt.append(letters);
  if (tone) rt.append(mark(marks.tone, tone));
  if (rest) rt.append(rest);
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
 * will not go smaller for sizes in em anyway), so that up to three letters fit the length of
 * their character; where the 9 px make them longer, the engines make room for them by
 * themselves. Where the letters stand in a column, the tone mark takes no room in it: it
 * is set beside the last letter, to its right, in its horizontal form (WebKitGTK gives the
 * vertical forms of ˊˇˋ no advance and paints them into the letter before), and the neutral
 * tone's dot stands above the first letter. Where the engine paints upright glyphs lower than
 * their boxes in vertical writing (`TEXT_ENGINE.uprightShift`), the letters are moved down by the difference
 * between the character's shift and their own, so that they stay centred on it.
 * @param {{ engine?: { uprightShift: number, vertAlternates: boolean } }} [options]
 * @returns {string}
 */
export function rubyCSS({ engine = TEXT_ENGINE } = {}) {
  const ruby = `ruby.${RUBY_CLASS}`;
  const v = `:root[${AID_ATTRIBUTE}="vertical"]`;
  const h = `:root[${AID_ATTRIBUTE}="horizontal"]`;
  const size = 'max(0.33em, 9px)';
  // in the rt's em (a third of the character's): the character's shift less the letters' own,
  // doubled since the letters are centred on the rt's padded length
  const shift = engine.uprightShift ? `padding-inline-start: ${((engine.uprightShift * 3 - engine.uprightShift) * 2).toFixed(2)}em;` : '';
  const column = (root, zhuyin, moved = '') => [
    `${root} ${zhuyin} > rt { text-orientation: upright; ${moved} }`,
    `${root} ${zhuyin} .zy-t { display: inline-block; writing-mode: horizontal-tb; font-feature-settings: normal; line-height: 1; width: 0.5em; height: 1em; margin: -0.7em 0 -0.3em; vertical-align: 0.9em; }`,
    `${root} ${zhuyin} .zy-n { display: inline-block; writing-mode: horizontal-tb; font-feature-settings: normal; line-height: 1; width: 1em; height: 0.5em; text-align: center; }`,
  ];
  return [
    `${ruby} { ruby-position: over; ruby-align: center; }`,
    `${ruby} > rt { font-size: ${size}; line-height: 1; -webkit-user-select: none; user-select: none; font-style: normal; font-weight: normal; letter-spacing: 0; text-indent: 0; text-emphasis: none; -webkit-text-emphasis: none; }`,
    ...column(v, `${ruby}:not(.zy-p)`, shift),
    `${v} ${ruby}.zy-p > rt { text-orientation: mixed; }`,
    // In horizontal writing 注音 stands in a column at the right of its character where the
    // engine can set it so (WebKit); an engine without `inter-character` sets it above.
    '@supports (ruby-position: inter-character) {',
    `${h} ${ruby}:not(.zy-p) { ruby-position: inter-character; }`,
    ...column(h, `${ruby}:not(.zy-p)`),
    engine.vertAlternates ? `${h} ${ruby}:not(.zy-p) > rt { font-feature-settings: "vert" 1; }` : '',
    '}',
  ].filter(Boolean).join('\n');
}
