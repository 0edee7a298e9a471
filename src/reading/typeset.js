// Vertical typesetting of section documents: makes Chinese text produced for horizontal
// reading look as if it had been set vertically from the start. A DOM pass (`typesetDoc`)
// rewrites text nodes only (full-width punctuation, corner-bracket quotes, two-cell ellipses
// and dashes, Chinese-digit years, upright digit cells); a style sheet (`typesetCSS`) supplies
// indents, heading placement, emphasis dots and the upright-cell style.
//
// All patterns work on UTF-16 code units (no `u` flag), so characters outside the Basic
// Multilingual Plane never count as CJK.
//
// Engines differ in how they draw vertical text (`TEXT_ENGINE`, measured in WebKitGTK 2.50 and
// Chromium): WebKit shapes upright text without the fonts' vertical alternates (「 drawn as ┌),
// and paints every upright glyph 0.12 em further down the column than its box, whatever the
// font's vertical metrics say, while sideways runs (Latin words) are painted where their boxes
// are; an ideograph before a Latin word then runs into it. The vertical sheet turns the
// alternates on there, and the DOM pass wraps sideways runs so that they can be moved by the
// same 0.12 em. Neither engine adds space between ideographs and Latin runs: text keeps the
// spacing the book has.

import { DISPLAY_WRAPPER } from '../engine/epubcfi.js';

/** CJK character class: one UTF-16 code unit in a CJK block. */
const C = '[\\u2E80-\\u2FFF\\u3000-\\u303F\\u3040-\\u30FF\\u3400-\\u4DBF\\u4E00-\\u9FFF\\uF900-\\uFAFF\\uFF00-\\uFFEF]';
const CJK_RE = new RegExp(C);
const CJK_GLOBAL_RE = new RegExp(C, 'g');

/** Elements whose text is never touched (compared on the lower-cased local name). */
export const SKIP = new Set(['script', 'style', 'code', 'pre', 'kbd', 'samp', 'tt', 'var', 'math', 'svg', 'ruby', 'rt', 'rp', 'textarea']);

/** Half-width punctuation and its full-width form. */
export const HALF2FULL = { ',': '，', '.': '。', ':': '：', ';': '；', '!': '！', '?': '？', '(': '（', ')': '）' };

/** Chinese digits by value. */
export const CN_DIGITS = '〇一二三四五六七八九';

/** Marker attribute set on the root of a typeset document. */
export const MARKER = 'data-vm-typeset';

const XHTML_NS = 'http://www.w3.org/1999/xhtml';

/** Class of the wrapper around a run drawn sideways in vertical text. */
export const SIDE_CLASS = 'vm-side';

/**
 * Characters WebKit draws sideways in vertical text with `text-orientation: mixed`: Latin,
 * Greek, Cyrillic and the rest below U+1100 but for § © soft hyphen ® ¶ ¼ ½ ¾ (upright), dashes
 * other than ―, Western quotation marks, bullets, primes, guillemets, currency signs, arrows,
 * mathematical operators and box-drawing lines. (Chromium differs for ± × ÷ ‥ … “ ” and a few
 * more; the wrappers matter only where WebKit draws them.)
 */
const SIDEWAYS = '\\u0021-\\u007E\\u00A1-\\u00A6\\u00A8\\u00AA-\\u00AC\\u00AF-\\u00B5\\u00B7-\\u00BB\\u00BF-\\u10FF'
  + '\\u1E00-\\u1FFF\\u2010-\\u2014\\u2017-\\u201F\\u2022-\\u2024\\u2027\\u2032-\\u203A\\u20A0-\\u20CF'
  + '\\u2190-\\u21FF\\u2200-\\u22FF\\u2500-\\u257F';
/** A sideways run: sideways characters, with white space only between them. */
const SIDE_RUN_RE = new RegExp(`[${SIDEWAYS}](?:[${SIDEWAYS}\\s]*[${SIDEWAYS}])?`, 'g');
const SIDE_ANY_RE = new RegExp(`[${SIDEWAYS}]`);

/**
 * How the page's engine draws text where engines differ. `vertAlternates`: vertical text needs
 * the fonts' `vert` feature turned on by hand; `uprightShift`: how far (in em) upright glyphs
 * are painted down the column from their boxes; `interCharacter`: the engine can justify
 * Chinese text between characters (elsewhere a justified line puts all its slack into the
 * spaces between Latin words, so Chinese paragraphs are set flush to the start instead);
 * `spacingLeads`: in vertical text a character's box holds the letter spacing before its glyph
 * (WebKit) rather than after it.
 */
export const TEXT_ENGINE = textEngine();

function textEngine() {
  const agent = globalThis.navigator?.userAgent ?? '';
  const webkit = /AppleWebKit/.test(agent) && !/Chrome\/|Chromium\//.test(agent);
  return {
    vertAlternates: webkit,
    uprightShift: webkit ? 0.12 : 0,
    spacingLeads: webkit,
    interCharacter: !!globalThis.CSS?.supports?.('text-justify', 'inter-character'),
  };
}

const XML_NS = 'http://www.w3.org/XML/1998/namespace';

/** Any character a punctuation rule acts on; texts without one are returned unchanged at once. */
const PUNCT_ANY_RE = /[,.:;!?()"“”‘’…—\-。－]/;
const CURLY = { '“': '「', '”': '」', '‘': '『', '’': '』' };
const CURLY_RE = /[“”‘’]/g;
const CURLY_ANY_RE = /[“”‘’]/;
const HALF_ANY_RE = /[,:;!?]/;
const DASH_ANY_RE = /—|－－|--/;
const STRAIGHT_QUOTES_RE = new RegExp(`"([^"\\n]{0,200}?${C}[^"\\n]{0,200}?)"`, 'g');
const HALF_AFTER_CJK_RE = new RegExp(`(${C})\\s*([,:;!?])(?!\\d)`, 'g');
const FULL_STOP_RE = new RegExp(`(${C})\\.(?=\\s|$|${C})`, 'g');
const OPEN_PAREN_RE = new RegExp(`\\((?=${C})`, 'g');
const CLOSE_PAREN_RE = new RegExp(`(${C})\\)`, 'g');
const MIXED_PAIR_RE = /（([^()（）]{0,40})\)/g;
const ELLIPSIS_RE = /\.{3,}|。{3,}|…+/g;
const DASH_RE = /(?:——|—|－－|--)+/g;
const YEAR_RE = /(?<![0-9A-Za-z.])([0-9]{3,4})(?=\s*(?:年|年代))/g;
const TCY_RE = /(?<![0-9A-Za-z.,％%])([0-9]{1,2}|[!?！？]{2})(?![0-9A-Za-z.,％%])/g;
const LEADING_SPACE_RE = /^[\s　]+/;
const SAMPLE_LENGTH = 3000;

/**
 * Normalises the punctuation of one text: curly and straight double quotes to corner brackets
 * (when `quotes`), half-width marks next to Chinese to full width, ellipses and dashes to
 * two-cell forms. The rules run in a fixed order; later ones see the results of earlier ones.
 * @param {string} text
 * @param {{ quotes?: boolean }} [options]
 * @returns {string}
 */
export function normalizePunct(text, { quotes = true } = {}) {
  if (!PUNCT_ANY_RE.test(text)) return text;
  let t = text;
  // Each rule runs only when the text holds a character it can act on; most paragraphs of a
  // Chinese book hold 。 and little else of interest.
  if (quotes) {
    if (CURLY_ANY_RE.test(t)) t = t.replace(CURLY_RE, q => CURLY[q]);
    if (t.includes('"')) t = t.replace(STRAIGHT_QUOTES_RE, '「$1」');
  }
  if (HALF_ANY_RE.test(t)) t = t.replace(HALF_AFTER_CJK_RE, (_, c, mark) => c + HALF2FULL[mark]);
  if (t.includes('.')) t = t.replace(FULL_STOP_RE, '$1。');
  if (t.includes('(')) t = t.replace(OPEN_PAREN_RE, '（');
  if (t.includes(')')) t = t.replace(CLOSE_PAREN_RE, '$1）').replace(MIXED_PAIR_RE, '（$1）');
  if (t.includes('...') || t.includes('。。。') || t.includes('…')) t = t.replace(ELLIPSIS_RE, '……');
  if (DASH_ANY_RE.test(t)) t = t.replace(DASH_RE, '——');
  return t;
}

/**
 * Writes three- and four-digit Western years before 年 in Chinese digits (1998年 → 一九九八年).
 * @param {string} text
 * @returns {string}
 */
export function yearsToCN(text) {
  if (!/[0-9]/.test(text)) return text;
  return text.replace(YEAR_RE, digits => Array.from(digits, d => CN_DIGITS[+d]).join(''));
}

/**
 * Splits a text into plain runs and upright groups: one or two digits, or two of ! ? ！ ？,
 * standing alone and with a CJK character within three characters on either side. Upright
 * groups come back as `{ cell }` with full-width marks turned half-width; plain runs as strings.
 * @param {string} text
 * @returns {Array<string | { cell: string }>}
 */
export function splitTCY(text) {
  /** @type {Array<string | { cell: string }>} */
  const parts = [];
  if (!/[0-9!?！？]/.test(text)) return [text];
  let last = 0;
  for (const m of text.matchAll(TCY_RE)) {
    const start = m.index, end = start + m[0].length;
    const context = text.slice(Math.max(0, start - 3), start) + text.slice(end, end + 3);
    if (!CJK_RE.test(context)) continue;
    if (start > last) parts.push(text.slice(last, start));
    parts.push({ cell: m[0].replace(/！/g, '!').replace(/？/g, '?') });
    last = end;
  }
  if (last === 0 && parts.length === 0) return [text];
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

/**
 * Splits a text into plain runs and the runs WebKit draws sideways (Latin words, longer
 * numbers, dashes), which come back as `{ side }`.
 * @param {string} text
 * @returns {Array<string | { side: string }>}
 */
export function splitSideways(text) {
  if (!SIDE_ANY_RE.test(text)) return [text];
  /** @type {Array<string | { side: string }>} */
  const parts = [];
  let last = 0;
  for (const m of text.matchAll(SIDE_RUN_RE)) {
    if (m.index > last) parts.push(text.slice(last, m.index));
    parts.push({ side: m[0] });
    last = m.index + m[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

/**
 * Wraps the upright groups of one text node in `span.vm-tcy` cells and, with `sideways`, its
 * sideways runs in `span.vm-side` wrappers that identifiers count through; both are created in
 * the namespace of the document's root element. The node is replaced only when something was
 * wrapped.
 * @param {Text} node
 * @param {{ sideways?: boolean }} [options]
 * @returns {number} the number of upright cells made
 */
export function wrapTCY(node, { sideways = false } = {}) {
  /** @type {Array<string | { cell: string } | { side: string }>} */
  const parts = [];
  for (const p of splitTCY(node.data)) {
    if (sideways && typeof p === 'string') parts.push(...splitSideways(p));
    else parts.push(p);
  }
  if (parts.length === 1 && typeof parts[0] === 'string') return 0;
  const doc = node.ownerDocument;
  const ns = doc.documentElement?.namespaceURI || XHTML_NS;
  let cells = 0;
  const nodes = parts.map(p => {
    if (typeof p === 'string') return doc.createTextNode(p);
    const span = doc.createElementNS(ns, 'span');
    if ('cell' in p) {
      cells++;
      span.setAttribute('class', 'vm-tcy');
      span.textContent = p.cell;
    } else {
      span.setAttribute('class', SIDE_CLASS);
      span.setAttribute(DISPLAY_WRAPPER, '');
      span.textContent = p.side;
    }
    return span;
  });
  node.replaceWith(...nodes);
  return cells;
}

/**
 * Whether a document is Chinese or Japanese text: by the root's `lang` (or `xml:lang`), else
 * by more than 30 % CJK code units among the first 3000 of the body's text.
 * @param {Document} doc
 * @returns {boolean}
 */
export function isCJKDoc(doc) {
  const root = doc.documentElement;
  if (root) {
    const lang = (root.getAttribute('lang') || root.getAttributeNS(XML_NS, 'lang')
      || root.getAttribute('xml:lang') || '').toLowerCase();
    if (lang.startsWith('zh') || lang.startsWith('ja')) return true;
  }
  const sample = textSample(doc.body, SAMPLE_LENGTH);
  if (!sample) return false;
  const cjk = sample.match(CJK_GLOBAL_RE)?.length || 0;
  return cjk > 0.3 * sample.length;
}

/**
 * The first `length` code units of an element's text content, read node by node so that a
 * long chapter is not flattened whole.
 * @param {Element | null | undefined} el
 * @param {number} length
 */
function textSample(el, length) {
  if (!el) return '';
  const walker = el.ownerDocument.createTreeWalker(el, 0x4 | 0x8 /* text and CDATA, as textContent */);
  let sample = '';
  for (let n = walker.nextNode(); n && sample.length < length; n = walker.nextNode()) sample += /** @type {Text} */ (n).data;
  return sample.slice(0, length);
}

/** True when a node has an element the typesetter leaves alone among its ancestors below `body`. */
function insideSkipped(node, body) {
  for (let el = node.parentElement; el && el !== body; el = el.parentElement) {
    if (SKIP.has(el.localName.toLowerCase())) return true;
  }
  return false;
}

/**
 * Typesets a section document in place (text nodes only, and in vertical mode with `sideways`
 * wrappers around the runs drawn sideways, for an engine that paints upright glyphs out of
 * place) and marks its root, once. Documents that are not Chinese or Japanese are left
 * untouched and unmarked.
 * @param {Document} doc
 * @param {{ vertical?: boolean, quotes?: boolean, sideways?: boolean }} [options]
 */
export function typesetDoc(doc, { vertical = true, quotes = true, sideways = false } = {}) {
  const body = doc.body;
  const root = doc.documentElement;
  if (!body || !root || root.hasAttribute(MARKER)) return;
  if (!isCJKDoc(doc)) return;
  root.setAttribute(MARKER, '1');

  // Collect every node first: the replacements below would disturb a live walk.
  const walker = doc.createTreeWalker(body, 0x4 /* SHOW_TEXT */);
  /** @type {Text[]} */
  const texts = [];
  for (let n = /** @type {Text} */ (walker.nextNode()); n; n = /** @type {Text} */ (walker.nextNode())) {
    if (n.data.trim() && !insideSkipped(n, body)) texts.push(n);
  }

  for (const node of texts) {
    let t = normalizePunct(node.data, { quotes });
    if (vertical) t = yearsToCN(t);
    if (t !== node.data) node.data = t;
    if (vertical) wrapTCY(node, { sideways });
  }

  // The indent comes from the style sheet alone; typed-in leading spaces would double it.
  for (const p of body.querySelectorAll('p')) {
    const first = p.firstChild;
    if (first && first.nodeType === 3) {
      const text = /** @type {Text} */ (first);
      const trimmed = text.data.replace(LEADING_SPACE_RE, '');
      if (trimmed !== text.data) text.data = trimmed;
    }
  }
}

const VERTICAL_RULES = [
  ['html', 'text-orientation: mixed; line-break: strict; -webkit-line-break: strict; word-break: normal; overflow-wrap: anywhere; hanging-punctuation: allow-end last; text-spacing-trim: space-first; font-kerning: normal;'],
  ['body', 'letter-spacing: 0.03em;'],
  ['p', 'text-indent: 2em; margin-block: 0 !important; margin-inline: 0; text-align: justify; text-justify: inter-character;'],
  ['p:has(> img:only-child), p[style*="center"], p.center, p.centered, .center p', 'text-indent: 0;'],
  ['h1, h2, h3, h4', 'margin-inline-start: 3em !important; margin-block: 0 1.6em !important; text-indent: 0; letter-spacing: 0.12em; line-height: 1.5 !important; font-weight: 600; text-align: start;'],
  ['h1', 'font-size: 1.45em;'],
  ['h2', 'font-size: 1.3em;'],
  ['h3', 'font-size: 1.15em;'],
  ['h1 + p, h2 + p, h3 + p, h1 + h2, h2 + h3', 'margin-block-start: 0 !important;'],
  ['em, i, cite, dfn', 'font-style: normal !important; -webkit-text-emphasis: filled sesame; text-emphasis: filled sesame; -webkit-text-emphasis-position: over right; text-emphasis-position: over right;'],
  ['b, strong', 'font-weight: 700;'],
  ['.vm-tcy', '-webkit-text-combine: horizontal; text-combine-upright: all; font-variant-numeric: normal; letter-spacing: 0;'],
  ['hr', 'border: 0; inline-size: auto; block-size: auto; margin-block: 1em; text-align: center;'],
  ['hr::after', 'content: "◇";'],
  ['blockquote', 'margin-inline: 2em 0; margin-block: 0.5em;'],
  ['img', 'text-indent: 0;'],
  ['ruby rt', 'font-size: 0.5em;'],
];

const HORIZONTAL_RULES = [
  ['html', 'line-break: strict; -webkit-line-break: strict; hanging-punctuation: allow-end last; text-spacing-trim: space-first;'],
  ['p', 'text-indent: 2em; margin-block: 0 0.35em !important; text-align: justify;'],
  ['p[style*="center"], p.center, p.centered', 'text-indent: 0;'],
  ['h1, h2, h3, h4', 'margin-block: 0.6em 1.2em !important; letter-spacing: 0.06em; line-height: 1.5 !important;'],
  ['em, i', 'font-style: normal !important; -webkit-text-emphasis: filled dot; text-emphasis: filled dot; -webkit-text-emphasis-position: under; text-emphasis-position: under right;'],
];

/**
 * Rules for the engine's own ways (see `TEXT_ENGINE`): sideways runs and upright cells moved
 * down the column as far as the engine paints upright glyphs from their boxes (a run by padding
 * before it and as much negative margin after it, so nothing else moves and no layer is made
 * per run), and Chinese paragraphs set flush to the start where the engine cannot justify
 * between characters.
 * @param {boolean} vertical
 * @param {typeof TEXT_ENGINE} engine
 */
function engineRules(vertical, engine) {
  const rules = [];
  const shift = vertical ? engine.uprightShift : 0;
  if (shift) {
    rules.push([`.${SIDE_CLASS}`, `padding-inline-start: ${shift}em; margin-inline-end: -${shift}em; -webkit-box-decoration-break: clone; box-decoration-break: clone;`]);
    // an upright cell keeps its one-cell box, moved along with its text
    rules.push(['.vm-tcy', `position: relative; top: ${shift}em;`]);
  }
  if (!engine.interCharacter) rules.push([`:where(html[${MARKER}]) p`, 'text-align: start;']);
  return rules;
}

/**
 * The typesetting style sheet, vertical or horizontal variant, one rule per line, followed by
 * the rules the page's engine needs (none in an engine that draws vertical text as specified).
 * @param {{ vertical?: boolean, engine?: typeof TEXT_ENGINE }} [options]
 * @returns {string}
 */
export function typesetCSS({ vertical = true, engine = TEXT_ENGINE } = {}) {
  return [...(vertical ? VERTICAL_RULES : HORIZONTAL_RULES), ...engineRules(vertical, engine)]
    .map(([sel, decls]) => `${sel} { ${decls} }`).join('\n');
}
