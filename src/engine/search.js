// Text search in section documents: the text walker, folding with an offset map, matching and
// the mapping of a hit back to a DOM range.
//
// A section's text is the concatenation of its text nodes in document order, skipping elements
// a reader never sees (scripts, styles, ruby annotations, hidden elements and elements the
// document's own style sheet hides). A separator stands between blocks, so that no hit runs from
// one paragraph into the next. Matching works on a folded copy of that text: tables of phrases
// (tries with `matchPrefix`, such as the converter's) rewrite it stage by stage, then full-width
// letters and digits become half-width, white space runs become one space and letters become
// lower case. Every folded code unit remembers where its source segment starts in the original
// text, so a hit in the folded text maps back to the exact original range even where a phrase
// changed length.
//
// It is one unit: the walker's node list, the folded text's offset map and the hit ranges are
// one data structure seen from three sides, and the time-sliced search drives all of them.

/**
 * A table of phrases: at a position of a text, the longest phrase starting there and its
 * replacement, or null. OpenCC's tries have this shape.
 * @typedef {{ matchPrefix: (text: string, at: number) => ({ end: number, value: string } | null) }} FoldTable
 */

/**
 * The text of one section document.
 * @typedef {object} SectionText
 * @property {string} text     the visible text, blocks separated by SEPARATOR
 * @property {Text[]} nodes    the text nodes it was taken from, in order
 * @property {number[]} starts the offset of each node's first code unit in `text`
 */

/**
 * A folded text: `map[k]` is the offset in the original text where the segment that gave folded
 * code unit k starts; `map[text.length]` is the original length.
 * @typedef {{ text: string, map: Int32Array }} Folded
 */

/** Stands between blocks; never part of a folded query. */
export const SEPARATOR = '\u0000';

/** Elements whose text is never searched (compared on the lower-cased local name). */
const SKIP_TAGS = new Set(['head', 'script', 'style', 'template', 'noscript', 'rt', 'rp', 'title']);

/** Elements that start a block of their own: a hit never crosses their edges. */
const BLOCK_TAGS = new Set([
  'address', 'article', 'aside', 'blockquote', 'body', 'br', 'caption', 'dd', 'details', 'dialog',
  'div', 'dl', 'dt', 'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4',
  'h5', 'h6', 'header', 'hgroup', 'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section',
  'summary', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul', 'img',
]);

const INLINE_HIDDEN_RE = /(?:^|;)\s*display\s*:\s*none\b/i;

/**
 * Selectors of the rules in the document's own style elements that hide what they match
 * (`display: none`). Linked style sheets are not read: a detached document has not loaded them.
 * @param {Document} doc
 * @returns {string[]}
 */
function hiddenSelectors(doc) {
  /** @type {string[]} */
  const selectors = [];
  const Sheet = globalThis.CSSStyleSheet;
  for (const style of doc.getElementsByTagNameNS('*', 'style')) {
    const css = style.textContent ?? '';
    if (!/display\s*:\s*none/i.test(css)) continue;
    try {
      const sheet = new Sheet();
      sheet.replaceSync(css);
      for (const rule of sheet.cssRules) {
        const r = /** @type {CSSStyleRule} */ (rule);
        if (r.selectorText && r.style?.display === 'none') selectors.push(r.selectorText);
      }
    } catch { /* a sheet the engine cannot read hides nothing */ }
  }
  return selectors;
}

/**
 * Collects the visible text of a document's body (or of the whole document without one).
 * @param {Document} doc
 * @returns {SectionText}
 */
export function sectionText(doc) {
  const walk = walkText(doc);
  let step = walk.next();
  while (!step.done) step = walk.next();
  return step.value;
}

/** Nodes visited between pauses of `sectionTextInPieces`. */
const WALK_PIECE = 1024;

/**
 * `sectionText` for a long document, calling `pause` every so many nodes.
 * @param {Document} doc @param {() => Promise<void>} pause
 * @returns {Promise<SectionText>}
 */
export async function sectionTextInPieces(doc, pause) {
  const walk = walkText(doc);
  let step = walk.next();
  while (!step.done) {
    await pause();
    step = walk.next();
  }
  return step.value;
}

/**
 * The walk of `sectionText`, stopping every WALK_PIECE nodes.
 * @param {Document} doc
 * @returns {Generator<void, SectionText, void>}
 */
function* walkText(doc) {
  const root = doc.body ?? doc.documentElement;
  /** @type {string[]} */
  const parts = [];
  /** @type {Text[]} */
  const nodes = [];
  /** @type {number[]} */
  const starts = [];
  let length = 0;
  let lastIsSeparator = true;
  const separate = () => {
    if (lastIsSeparator) return;
    parts.push(SEPARATOR);
    length++;
    lastIsSeparator = true;
  };
  const hideRules = root ? hiddenSelectors(doc) : [];
  const hideSelector = hideRules.join(',');
  /** @param {Element} el */
  const skipped = el => {
    const name = el.localName.toLowerCase();
    if (SKIP_TAGS.has(name) || el.hasAttribute('hidden')) return true;
    const style = el.getAttribute('style');
    if (style && INLINE_HIDDEN_RE.test(style)) return true;
    if (hideSelector) {
      try { if (el.matches(hideSelector)) return true; } catch { /* an unknown selector hides nothing */ }
    }
    return false;
  };
  // The text is read once, as the root's text content (every text and CDATA node in order), and
  // cut by the nodes' lengths: reading each node's data would hand the script engine one string
  // per node, which a long search leaves for the garbage collector by the hundred thousand.
  const all = root?.textContent ?? '';
  let at = 0; // offset in `all` of the node being visited
  /** @type {Node | null} */
  let node = root;
  let visited = 0;
  // A walk by hand, so that leaving a block is seen as well as entering it.
  while (node) {
    if (++visited % WALK_PIECE === 0) yield;
    /** @type {Node | null} */
    let down = null;
    if (node.nodeType === 3 || node.nodeType === 4) {
      const n = /** @type {Text} */ (node).length;
      if (n) {
        nodes.push(/** @type {Text} */ (node));
        starts.push(length);
        parts.push(all.slice(at, at + n));
        length += n;
        at += n;
        lastIsSeparator = false;
      }
    } else if (node.nodeType === 1) {
      const el = /** @type {Element} */ (node);
      if (node === root || !skipped(el)) {
        if (BLOCK_TAGS.has(el.localName.toLowerCase())) separate();
        down = node.firstChild;
      } else if (node.firstChild) at += (el.textContent ?? '').length;
    }
    if (down) { node = down; continue; }
    // leave this node and every ancestor that has no next sibling
    while (node && node !== root) {
      if (node.nodeType === 1 && BLOCK_TAGS.has(/** @type {Element} */ (node).localName.toLowerCase())) separate();
      if (node.nextSibling) { node = node.nextSibling; break; }
      node = node.parentNode;
    }
    if (node === root) break;
  }
  return { text: parts.join(''), nodes, starts };
}

/**
 * Folds one code unit of the last stage: full-width ASCII to half-width, letters to lower case,
 * white space to a plain space. Gives a string of the same length (one unit).
 * @param {number} c
 */
function foldUnit(c) {
  if (c >= 0xff01 && c <= 0xff5e) c -= 0xfee0;
  if (c >= 0x41 && c <= 0x5a) return c + 32;
  if (c < 0x80) return c;
  if (c === 0x3000 || c === 0xa0 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f) return 0x20;
  if (c >= 0xc0 && c < 0x2c00) {
    const low = String.fromCharCode(c).toLowerCase();
    if (low.length === 1) return low.charCodeAt(0);
  }
  return c;
}

/**
 * A piece through one table, longest phrase first.
 * @param {FoldTable} table @param {string} piece
 */
function convertWhole(table, piece) {
  let out = '';
  for (let i = 0; i < piece.length;) {
    const found = table.matchPrefix(piece, i);
    if (found) {
      out += found.value;
      i = found.end;
    } else {
      const c = piece.charCodeAt(i);
      const len = c >= 0xd800 && c < 0xdc00 && i + 1 < piece.length ? 2 : 1;
      out += piece.slice(i, i + len);
      i += len;
    }
  }
  return out;
}

/** @param {number} c */
const isSpace = c => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x0c;

/**
 * How text is folded: `normalize` tables rewrite the whole text in turn; then, with a `segment`
 * table, the text is cut into its longest phrases (or single characters) and each piece passes
 * through the `convert` tables on its own, as the converter works; without one the `convert`
 * tables too rewrite the whole text. A plain list is a list of whole-text tables.
 * @typedef {FoldTable[] | { normalize?: FoldTable[], segment?: FoldTable | null, convert?: FoldTable[] }} Folding
 */

/** Converted pieces per folding: a piece always converts the same way. */
const pieceCache = new WeakMap();

/** @param {number} c */
const noPhrase = c => c < 0x41 || (c > 0x5a && c < 0x2e80); // below the CJK blocks only capital letters begin one (U盤)

/** Converted text with its offset map, grown as needed and reused between passes. */
class Sink {
  constructor(size = 256) {
    /** @type {string[]} */
    this.parts = [];
    this.map = new Int32Array(size);
    this.k = 0;
  }
  reset() {
    this.parts.length = 0;
    this.k = 0;
  }
  /** @param {number} n */
  reserve(n) {
    if (this.k + n <= this.map.length) return;
    const bigger = new Int32Array(Math.max(this.map.length * 2, this.k + n + 16));
    bigger.set(this.map.subarray(0, this.k));
    this.map = bigger;
  }
  text() { return this.parts.length === 1 ? this.parts[0] : this.parts.join(''); }
}

/**
 * One table over text[from, to), longest phrase first, into `sink`: every unit written maps to
 * `map[j]` (or j without a map) for the source offset j where its piece starts.
 * @param {FoldTable} table @param {string} text @param {number} from @param {number} to
 * @param {Int32Array | null} map @param {Sink} sink
 */
function convertRange(table, text, from, to, map, sink) {
  let plain = from; // start of the units left alone
  const keep = end => {
    sink.parts.push(text.slice(plain, end));
    sink.reserve(end - plain);
    const out = sink.map;
    let k = sink.k;
    if (map) for (let j = plain; j < end; j++) out[k++] = map[j];
    else for (let j = plain; j < end; j++) out[k++] = j;
    sink.k = k;
  };
  for (let i = from; i < to;) {
    const c = text.charCodeAt(i);
    /** @type {{ end: number, value: string } | null} */
    let found = noPhrase(c) ? null : table.matchPrefix(text, i);
    // a phrase may not run past the range
    if (found && found.end > to) {
      found = table.matchPrefix(text.slice(i, to), 0);
      if (found) found = { end: found.end + i, value: found.value };
    }
    if (!found) {
      i += c >= 0xd800 && c < 0xdc00 && i + 1 < to ? 2 : 1;
      continue;
    }
    if (plain < i) keep(i);
    const value = found.value;
    sink.parts.push(value);
    sink.reserve(value.length);
    const origin = map ? map[i] : i;
    for (let j = 0; j < value.length; j++) sink.map[sink.k++] = origin;
    i = found.end;
    plain = i;
  }
  if (plain < to) keep(to);
}

/**
 * Folds a text for matching: the tables of `folding` (see Folding), then width, case and white
 * space. Keeps the offset map back to `text`.
 * @param {string} text
 * @param {Folding} [folding]
 * @returns {Folded}
 */
export function foldText(text, folding = []) {
  const { normalize = [], segment = null, convert = [] } = Array.isArray(folding) ? { normalize: folding } : folding;
  let current = text;
  /** @type {Int32Array | null} */
  let map = null;
  /** @param {FoldTable} table */
  const whole = table => {
    const sink = new Sink(current.length + 16);
    convertRange(table, current, 0, current.length, map, sink);
    current = sink.text();
    map = sink.map.subarray(0, sink.k);
  };
  normalize.forEach(whole);
  if (segment) {
    // As the converter does: phrases the segment table knows are converted whole; the runs
    // between them pass through the convert tables as texts of their own.
    let cache = pieceCache.get(folding);
    if (!cache) pieceCache.set(folding, cache = new Map());
    const n = current.length;
    const out = new Sink(n + 16);
    const scratch = [new Sink(), new Sink()];
    const source = current;
    const sourceMap = map;
    const run = (from, to) => {
      let t = source;
      let lo = from;
      let hi = to;
      /** @type {Int32Array | null} */
      let m = null; // offsets into source
      let flip = 0;
      for (const table of convert) {
        const sink = scratch[flip];
        flip ^= 1;
        sink.reset();
        convertRange(table, t, lo, hi, m, sink);
        t = sink.text();
        m = sink.map;
        lo = 0;
        hi = sink.k;
      }
      out.parts.push(lo === 0 && hi === t.length ? t : t.slice(lo, hi));
      out.reserve(hi - lo);
      for (let j = lo; j < hi; j++) {
        const o = m ? m[j] : j;
        out.map[out.k++] = sourceMap ? sourceMap[o] : o;
      }
    };
    let plain = 0;
    for (let i = 0; i < n;) {
      const c = source.charCodeAt(i);
      const found = noPhrase(c) ? null : segment.matchPrefix(source, i);
      if (!found) {
        i += c >= 0xd800 && c < 0xdc00 && i + 1 < n ? 2 : 1;
        continue;
      }
      if (plain < i) run(plain, i);
      const piece = source.slice(i, found.end);
      let value = cache.get(piece);
      if (value === undefined) {
        value = piece;
        for (const table of convert) value = convertWhole(table, value);
        cache.set(piece, value);
      }
      const origin = sourceMap ? sourceMap[i] : i;
      out.parts.push(value);
      out.reserve(value.length);
      for (let j = 0; j < value.length; j++) out.map[out.k++] = origin;
      i = found.end;
      plain = i;
    }
    if (plain < n) run(plain, n);
    current = out.text();
    map = out.map.subarray(0, out.k);
  } else {
    convert.forEach(whole);
  }
  // width, case and white space, one unit for one unit except that a run of spaces becomes one
  const n = current.length;
  const units = new Uint16Array(n);
  const finalMap = new Int32Array(n + 1);
  let k = 0;
  let inSpace = false;
  for (let i = 0; i < n; i++) {
    let c = current.charCodeAt(i);
    if (isSpace(c)) c = 0x20;
    else c = foldUnit(c);
    if (c === 0x20) {
      if (inSpace) continue;
      inSpace = true;
    } else inSpace = false;
    units[k] = c;
    finalMap[k] = map ? map[i] : i;
    k++;
  }
  finalMap[k] = text.length;
  let folded = '';
  for (let i = 0; i < k; i += 8192) folded += String.fromCharCode.apply(null, units.subarray(i, Math.min(k, i + 8192)));
  return { text: folded, map: finalMap.subarray(0, k + 1) };
}

/**
 * Folds a query as the text is folded; leading and trailing white space is dropped.
 * @param {string} query
 * @param {Folding} [tables]
 */
export function foldQuery(query, tables = []) {
  return foldText(String(query ?? '').trim(), tables).text.replaceAll(SEPARATOR, '');
}

/**
 * The original range [start, end) of a folded range [a, b): from the start of the segment that
 * gave unit a to the end of the segment that gave unit b − 1.
 * @param {Int32Array} map @param {number} a @param {number} b
 * @returns {[number, number]}
 */
export function originalRange(map, a, b) {
  const start = map[a];
  const last = map[b - 1];
  let k = b;
  while (k < map.length - 1 && map[k] === last) k++;
  return [start, map[k]];
}

/**
 * Every hit of a folded query in a folded text, as original ranges, in order; hits do not
 * overlap.
 * @param {Folded} folded @param {string} query  already folded
 * @returns {Array<[number, number]>}
 */
export function findAll(folded, query) {
  /** @type {Array<[number, number]>} */
  const hits = [];
  if (!query) return hits;
  const { text, map } = folded;
  for (let at = text.indexOf(query); at >= 0; at = text.indexOf(query, at + query.length)) {
    hits.push(originalRange(map, at, at + query.length));
  }
  return hits;
}

/**
 * The DOM range of an original range of a section's text.
 * @param {SectionText} section @param {number} start @param {number} end
 * @returns {Range | null}
 */
export function toRange({ nodes, starts }, start, end) {
  if (!nodes.length || end <= start) return null;
  const find = offset => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  const a = find(start);
  const b = find(end - 1);
  const doc = nodes[a].ownerDocument;
  const range = doc.createRange();
  range.setStart(nodes[a], Math.min(nodes[a].data.length, start - starts[a]));
  range.setEnd(nodes[b], Math.min(nodes[b].data.length, end - starts[b]));
  return range;
}

/**
 * A line of context around a hit: up to `around` code units on each side, within its block,
 * white space collapsed.
 * @param {string} text @param {number} start @param {number} end @param {number} [around]
 * @returns {{ pre: string, match: string, post: string }}
 */
export function excerpt(text, start, end, around = 24) {
  let from = Math.max(0, start - around);
  const sep = text.lastIndexOf(SEPARATOR, start - 1);
  if (sep >= from) from = sep + 1;
  let to = Math.min(text.length, end + around);
  const next = text.indexOf(SEPARATOR, end);
  if (next >= 0 && next < to) to = next;
  const clean = s => s.replace(/\s+/g, ' ');
  return {
    pre: (from > 0 && text[from - 1] !== SEPARATOR ? '…' : '') + clean(text.slice(from, start)).trimStart(),
    match: clean(text.slice(start, end)),
    post: clean(text.slice(end, to)).trimEnd() + (to < text.length && text[to] !== SEPARATOR ? '…' : ''),
  };
}

/** Callers waiting for their next task, in order. */
/** @type {Array<() => void>} */
const waiting = [];
/** Wakes the first waiting caller in a task of its own; made on first use. */
/** @type {(() => void) | null} */
let wake = null;
const WAKE = 'ink-search-next-task';
/** Longest time a shown page may go without a frame while work goes on in turns, in ms. */
const FRAME_DUE_MS = 40;
/** When the last animation frame was seen, and whether one is asked for. */
let lastFrame = 0;
let frameAsked = false;
/** Callers held back until the next frame has been drawn. */
/** @type {Array<() => void>} */
const afterFrame = [];

/**
 * Gives the event loop a turn: a new task, so input, frames and page turns come first.
 * @returns {Promise<void>}
 */
export function nextTask() {
  // A plain task rather than a prioritised continuation, so that timers get their turn too: a
  // message the window posts to itself, which stays inside the page (in WebKit a message
  // channel's ports are looked after by another process), or without a window one channel
  // for every caller. Never a channel per turn: each costs a message pipe, which the garbage
  // collector must then finalise, in long pauses when thousands pile up.
  const win = globalThis.window;
  if (!wake) {
    if (win && win === globalThis.self && typeof win.postMessage === 'function') {
      win.addEventListener('message', e => {
        if (e.source !== win || e.data !== WAKE) return;
        e.stopImmediatePropagation();
        waiting.shift()?.();
      });
      wake = () => win.postMessage(WAKE, '*');
    } else {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => waiting.shift()?.();
      wake = () => channel.port2.postMessage(null);
    }
  }
  const post = wake;
  // WebKitGTK runs posted tasks before it draws a frame, so an unbroken row of them holds the
  // frames back however short each is: once a shown page has gone FRAME_DUE_MS without one,
  // the next turn waits until a frame has been drawn.
  if (win && typeof win.requestAnimationFrame === 'function' && win.document?.visibilityState !== 'hidden') {
    const now = performance.now();
    if (!frameAsked) {
      frameAsked = true;
      lastFrame ||= now;
      win.requestAnimationFrame(() => {
        frameAsked = false;
        lastFrame = performance.now();
        // resume in tasks after the frame rather than inside it
        for (const resume of afterFrame.splice(0)) {
          waiting.push(resume);
          post();
        }
      });
    }
    if (now - lastFrame > FRAME_DUE_MS) return new Promise(resolve => { afterFrame.push(resolve); });
  }
  return new Promise(resolve => {
    waiting.push(resolve);
    post();
  });
}

/** Longest piece of text folded in one go; longer texts are cut at block edges. */
const FOLD_PIECE = 4096;

/**
 * Folds a long text in pieces cut at block separators (or, in a block longer than a piece, at
 * the piece's end), calling `pause` between pieces so that no single task runs long.
 * @param {string} text @param {Folding} tables @param {() => Promise<void>} pause
 * @returns {Promise<Folded>}
 */
export async function foldInPieces(text, tables, pause) {
  if (text.length <= FOLD_PIECE) return foldText(text, tables);
  /** @type {string[]} */
  const texts = [];
  /** @type {Int32Array[]} */
  const maps = [];
  let total = 0;
  for (let from = 0; from < text.length;) {
    let to = Math.min(text.length, from + FOLD_PIECE);
    if (to < text.length) {
      const sep = text.lastIndexOf(SEPARATOR, to);
      if (sep > from) to = sep + 1;
    }
    const piece = foldText(text.slice(from, to), tables);
    const map = piece.map.subarray(0, piece.text.length);
    if (from) for (let i = 0; i < map.length; i++) map[i] += from;
    texts.push(piece.text);
    maps.push(map);
    total += piece.text.length;
    from = to;
    await pause();
  }
  const map = new Int32Array(total + 1);
  let k = 0;
  for (const m of maps) { map.set(m, k); k += m.length; }
  map[total] = text.length;
  return { text: texts.join(''), map };
}

/**
 * One hit of a whole-book search.
 * @typedef {object} SearchResult
 * @property {number} index    the section
 * @property {number} start    original range in the section's text
 * @property {number} end
 * @property {number} ordinal  the hit's number within its section, from 0
 * @property {number} fraction where in the section's text it starts (0..1)
 * @property {{ pre: string, match: string, post: string }} excerpt
 * @property {any} tocItem     the table-of-contents entry it falls under, or null
 */

/**
 * The text of one section as the search keeps it between queries.
 * @typedef {{ text: string, folded: Folded, marks: Array<{ offset: number, item: any }>, fallback: any }} KeptSection
 */

/** Time one task of the search may run before it gives the page a turn, in ms. */
const SLICE_MS = 5;

/** Names of the page's highlights: every hit of the shown section, and the chosen one. */
export const HIGHLIGHT = 'ink-search';
export const HIGHLIGHT_CURRENT = 'ink-search-current';
const REPAINT_ATTR = 'data-ink-search-repaint';
const MARK_CSS = `::highlight(${HIGHLIGHT}) { background-color: rgba(255, 193, 7, .38); color: inherit; }
::highlight(${HIGHLIGHT_CURRENT}) { background-color: rgba(255, 120, 0, .72); color: inherit; }
[${REPAINT_ATTR}="0"] { text-shadow: 0 0 0 transparent; }
[${REPAINT_ATTR}="1"] { text-shadow: 0 0 0 rgba(0, 0, 0, 0.004); }`;

/**
 * The search of one open book: walks its sections one at a time through `createDocument`
 * (never showing them), reports hits as they come, keeps each section's folded text for later
 * queries, and marks hits in the documents the renderer shows.
 */
export class BookSearch {
  /** @type {Map<number, KeptSection | null>} */
  #kept = new Map();
  #generation = 0;
  /** The query being searched or shown, folded, and the tables it was folded with. */
  #query = '';
  /** @type {Folding} */
  #tables = [];
  /** @type {SearchResult | null} */
  #current = null;
  /** @type {WeakMap<Document, { ranges: Range[], hits: Array<[number, number]>, length: number }>} */
  #shown = new WeakMap();

  /**
   * @param {any} book
   * @param {{ tocItems?: (index: number) => ({ prev: any, items: Array<{ item: any, fragment: any }> } | null | undefined),
   *   getFragment?: (doc: Document, fragment: any) => Element | null }} [toc]
   */
  constructor(book, toc = {}) {
    this.book = book;
    this.toc = toc;
  }

  /** The folded query now searched or shown, or the empty string. */
  get query() { return this.#query; }

  /**
   * Searches the whole book (or one section) for a query. Yields `{ progress }` (sections done
   * as a fraction of all) and `{ index, results }` for each section with hits, in book order.
   * A later call, or `clear`, stops an earlier one at its next turn.
   * @param {{ query: string, tables?: Folding, index?: number }} options
   * @returns {AsyncGenerator<{ progress: number } | { index: number, results: SearchResult[] }>}
   */
  search({ query, tables = [], index }) {
    const generation = ++this.#generation;
    if (tables !== this.#tables) this.#kept.clear();
    this.#tables = tables;
    this.#query = foldQuery(query, tables);
    this.#current = null;
    this.#shown = new WeakMap();
    return this.#run(generation, index);
  }

  /** @param {number} generation @param {number | undefined} index */
  async *#run(generation, index) {
    if (!this.#query) return;
    const sections = this.book?.sections ?? [];
    const indexes = index == null ? sections.map((_, i) => i) : [index];
    let sliceStart = performance.now();
    // every piece of work (a document read, a walk through part of it, a piece folded) is
    // followed by a look at the clock: past the slice the page gets a turn, and a newer search
    // or `clear` ends this one there
    const pause = async () => {
      if (performance.now() - sliceStart < SLICE_MS) return;
      await nextTask();
      sliceStart = performance.now();
      if (generation !== this.#generation) throw CANCELLED;
    };
    for (let n = 0; n < indexes.length; n++) {
      const i = indexes[n];
      /** @type {KeptSection | null} */
      let kept = null;
      try {
        kept = await this.#section(i, pause);
      } catch (e) {
        if (e === CANCELLED) return;
        console.warn(e);
      }
      if (generation !== this.#generation) return;
      if (kept) {
        const hits = findAll(kept.folded, this.#query);
        if (hits.length) {
          const results = hits.map(([start, end], ordinal) => ({
            index: i, start, end, ordinal,
            fraction: kept.text.length ? start / kept.text.length : 0,
            excerpt: excerpt(kept.text, start, end),
            tocItem: labelAt(kept, start),
          }));
          yield { index: i, results };
          if (generation !== this.#generation) return;
        }
      }
      yield { progress: (n + 1) / indexes.length };
      if (generation !== this.#generation) return;
      try {
        await pause();
      } catch {
        return;
      }
    }
  }

  /**
   * A section's kept text, read and folded on first need.
   * @param {number} index @param {() => Promise<void>} pause
   * @returns {Promise<KeptSection | null>}
   */
  async #section(index, pause) {
    if (this.#kept.has(index)) return this.#kept.get(index);
    const section = this.book.sections[index];
    if (typeof section?.createDocument !== 'function') {
      this.#kept.set(index, null);
      return null;
    }
    const tables = this.#tables;
    const doc = await section.createDocument();
    await pause();
    const st = await sectionTextInPieces(doc, pause);
    const folded = await foldInPieces(st.text, tables, pause);
    const kept = { text: st.text, folded, ...this.#marks(index, doc, st) };
    // a newer search with other tables may have begun meanwhile; its texts are folded anew
    if (tables === this.#tables) this.#kept.set(index, kept);
    return kept;
  }

  /**
   * Where in a section's text each of its table-of-contents entries begins.
   * @param {number} index @param {Document} doc @param {SectionText} st
   */
  #marks(index, doc, st) {
    const entry = this.toc.tocItems?.(index);
    if (!entry?.items?.length) return { marks: [], fallback: null };
    if (entry.items.length === 1 && entry.items[0].fragment == null) return { marks: [{ offset: 0, item: entry.items[0].item }], fallback: null };
    /** @type {Array<{ offset: number, item: any }>} */
    const marks = [];
    for (const { item, fragment } of entry.items) {
      if (fragment == null) { marks.push({ offset: 0, item }); continue; }
      let el = null;
      try { el = this.toc.getFragment?.(doc, fragment) ?? null; } catch { /* no such element */ }
      if (el) marks.push({ offset: offsetOf(st, el), item });
    }
    marks.sort((a, b) => a.offset - b.offset);
    return { marks, fallback: entry.prev ?? null };
  }

  /**
   * Marks every hit of the current query in a shown section document, and the chosen hit
   * when it lies there. Gives the document's hits.
   * @param {Document} doc @param {number} index
   */
  mark(doc, index) {
    if (!this.#query || !doc) return null;
    let shown = this.#shown.get(doc);
    if (!shown) {
      const st = sectionText(doc);
      const hits = findAll(foldText(st.text, this.#tables), this.#query);
      const ranges = hits.map(([a, b]) => toRange(st, a, b)).filter(Boolean);
      shown = { ranges, hits, length: st.text.length };
      this.#shown.set(doc, shown);
    }
    const current = this.#current?.index === index ? pick(shown, this.#current) : null;
    paint(doc, shown.ranges, current);
    return { ranges: shown.ranges, current };
  }

  /**
   * Makes a result the chosen one; gives a function from the shown document of its section to
   * the hit's range there (for the renderer's anchor), marking the document as well.
   * @param {SearchResult} result
   */
  choose(result) {
    this.#current = result;
    return (/** @type {Document} */ doc) => this.mark(doc, result.index)?.current ?? null;
  }

  /**
   * Stops a running search, forgets the query and removes the marks from the given documents.
   * @param {Iterable<{ doc?: Document }>} [contents]
   */
  clear(contents = []) {
    this.#generation++;
    this.#query = '';
    this.#current = null;
    this.#shown = new WeakMap();
    for (const { doc } of contents) if (doc) paint(doc, [], null);
  }

  /** Stops everything and drops the kept texts. */
  destroy() {
    this.clear();
    this.#kept.clear();
  }
}

const CANCELLED = Symbol('cancelled');

/** @param {KeptSection} kept @param {number} offset */
function labelAt(kept, offset) {
  let item = kept.fallback;
  for (const m of kept.marks) {
    if (m.offset > offset) break;
    item = m.item;
  }
  return item ?? null;
}

/**
 * The text offset where an element begins: the start of its first text node, or of the first
 * text node after it.
 * @param {SectionText} st @param {Element} el
 */
function offsetOf({ nodes, starts, text }, el) {
  let lo = 0;
  let hi = nodes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const pos = el.compareDocumentPosition(nodes[mid]);
    // nodes before the element (and not inside it) lie to the left
    if ((pos & 2 /* PRECEDING */) && !(pos & 16 /* CONTAINED_BY */)) lo = mid + 1;
    else hi = mid;
  }
  return lo < nodes.length ? starts[lo] : text.length;
}

/**
 * The shown document's range for a result found in the detached copy: the hit of the same
 * number when the shown text has as many hits (conversion and typesetting may have changed the
 * text), else the hit nearest to the same place in the section.
 * @param {{ ranges: Range[], hits: Array<[number, number]>, length: number }} shown
 * @param {SearchResult} result
 */
function pick(shown, result) {
  const { ranges, hits, length } = shown;
  if (!ranges.length) return null;
  if (ranges.length === hits.length && result.ordinal < ranges.length) {
    const byNumber = ranges[result.ordinal];
    const near = Math.abs(hits[result.ordinal][0] / (length || 1) - result.fraction);
    if (near < 0.2) return byNumber;
  }
  let best = 0;
  for (let i = 1; i < hits.length; i++) {
    if (Math.abs(hits[i][0] / (length || 1) - result.fraction) < Math.abs(hits[best][0] / (length || 1) - result.fraction)) best = i;
  }
  return ranges[best] ?? null;
}

/**
 * Per document: the elements that carry the repaint style, those that should, its phase and
 * whether a frame is asked for.
 * @type {WeakMap<Document, { applied: Set<Element>, wanted: Set<Element>, phase: number, pending: boolean }>}
 */
const touched = new WeakMap();

/**
 * Draws the marks of a document with the page's highlight registry (nothing where the engine
 * has none).
 * @param {Document} doc @param {Range[]} ranges @param {Range | null} current
 */
function paint(doc, ranges, current) {
  const win = /** @type {any} */ (doc.defaultView);
  const registry = win?.CSS?.highlights;
  if (!registry || typeof win.Highlight !== 'function') return;
  if (!doc.getElementById('ink-search-style') && ranges.length + (current ? 1 : 0)) {
    const style = doc.createElementNS(doc.documentElement?.namespaceURI || 'http://www.w3.org/1999/xhtml', 'style');
    style.id = 'ink-search-style';
    style.textContent = MARK_CSS;
    (doc.head ?? doc.documentElement)?.append(style);
  }
  if (ranges.length) {
    const all = new win.Highlight();
    for (const r of ranges) if (r !== current) all.add(r);
    registry.set(HIGHLIGHT, all);
  } else registry.delete(HIGHLIGHT);
  if (current) registry.set(HIGHLIGHT_CURRENT, new win.Highlight(current));
  else registry.delete(HIGHLIGHT_CURRENT);
  // WebKitGTK repaints text whose highlights changed only when its element's style changes: at
  // most once a frame, a paint-only style flips on the elements that hold marks and goes from those that
  // held them before.
  /** @type {Set<Element>} */
  const now = new Set();
  for (const r of current ? [...ranges, current] : ranges) {
    for (const node of [r.startContainer, r.endContainer]) {
      const el = node.nodeType === 1 ? /** @type {Element} */ (node) : node.parentElement;
      if (el) now.add(el);
    }
  }
  const state = touched.get(doc) ?? { applied: new Set(), wanted: now, phase: 0, pending: false };
  state.wanted = now;
  touched.set(doc, state);
  if (state.pending) return;
  state.pending = true;
  // a timer a frame long rather than an animation frame, which a hidden window never gives
  setTimeout(() => {
    state.pending = false;
    state.phase ^= 1;
    for (const el of state.applied) if (!state.wanted.has(el)) el.removeAttribute(REPAINT_ATTR);
    for (const el of state.wanted) el.setAttribute(REPAINT_ATTR, String(state.phase));
    state.applied = state.wanted;
  }, 17);
}
