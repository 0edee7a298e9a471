// Plain-text books: decode a .txt file (byte-order marks, strict UTF-8, else Big5 against
// GB18030 by score), repair hard wraps, cut the text into chapters at recognised headings (or
// into segments of a little over 6000 code units), write one small XHTML document per chapter
// and guess Simplified or Traditional Chinese.
//
// Everything here is a pure function of the file's bytes and name: the library stores only the
// file and rebuilds the book from it at every opening, and stored reading positions address
// sections by index, so the same bytes must always give the same sections.
//
// All lengths count UTF-16 code units, as the platform's strings do.
//
// The text is walked line by line and every chapter becomes its document as soon as it is
// complete, so that only the documents outlive the parse: on a long novel the lines and
// paragraphs held all at once would cost more in garbage collection than the work itself.

/** @typedef {import('../engine/book.js').Book} Book */
/** @typedef {import('../engine/book.js').Section} Section */
/** @typedef {import('../engine/book.js').TOCItem} TOCItem */

/** @typedef {{ title: string, lines: string[] }} Chapter */

/** A trimmed line that ends a sentence (23 characters). */
export const END_RE = /[。！？」』”’…）)：:；;!?．.—～~】》]$/;

/**
 * A chapter heading line. `\s` and `.` are the platform's own classes: white space as listed
 * for trimming, and any code unit but a line terminator.
 */
export const CHAPTER_RE = /^\s*(第[0-9０-９一二三四五六七八九十百千零〇两兩]+[章回節节卷集部篇].{0,30}|卷[0-9一二三四五六七八九十百]+.{0,30}|序[章言]?|楔子|尾聲|尾声|後記|后记|番外.{0,20})\s*$/;

/** Headings longer than this (trimmed) stay text: a sentence that starts like a heading. */
const MAX_TITLE = 40;
/** Texts without headings are cut once a segment's lines sum to more than this. */
const SEGMENT = 6000;

const TRAD_MARKERS = '們這個說來為會時經對學從與過還';
const SIMP_MARKERS = '们这个说来为会时经对学从与过还';
/** The first ten Simplified markers decide the language tag. */
const SIMP_LANG_RE = /[们这个说来为会时经对]/;

/** Code unit tables for the per-line tests (the patterns above say the same, more slowly). */
const WS = new Uint8Array(65536);
for (const c of '\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000\ufeff') WS[c.charCodeAt(0)] = 1;
const END = new Uint8Array(65536);
for (const c of '。！？」』”’…）)：:；;!?．.—～~】》') END[c.charCodeAt(0)] = 1;
/** First characters a heading line can have after its indent. */
const HEAD = new Uint8Array(65536);
for (const c of '第卷序楔尾後后番') HEAD[c.charCodeAt(0)] = 1;
const XHTML_TYPE = 'application/xhtml+xml';
const STYLE = 'p{text-indent:2em;margin:0}h2{font-size:1.3em;margin:0 0 1em}';

/**
 * True for a plain-text file: the name ends in ".txt" (any case) or the media type is exactly
 * "text/plain".
 * @param {{ name?: string, type?: string }} file
 */
export function isTxt(file) {
  return /\.txt$/i.test(file.name || '') || file.type === 'text/plain';
}

/** @param {string} label */
function decoderFor(label) {
  try { return new TextDecoder(label); } catch { return null; }
}

/** Marker tables: code unit → 1 when it is a marker of that script. */
const MARK = { trad: new Uint8Array(65536), simp: new Uint8Array(65536) };
for (const c of TRAD_MARKERS) MARK.trad[c.charCodeAt(0)] = 1;
for (const c of SIMP_MARKERS) MARK.simp[c.charCodeAt(0)] = 1;

/**
 * The score of a legacy decoding: 10 per replacement character, minus 1 per marker of the
 * script the encoding belongs to (Traditional for Big5, Simplified for GB18030). Lower wins.
 * @param {string} text
 * @param {'trad' | 'simp'} script
 */
export function legacyScore(text, script) {
  const marks = MARK[script];
  let bad = 0, hits = 0;
  for (let i = 0, n = text.length; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c === 0xfffd) bad++;
    else if (marks[c]) hits++;
  }
  return bad * 10 - hits;
}

/**
 * Chooses between the Big5 and the GB18030 decoding of the same bytes (either may be null when
 * its decoder is unavailable). Equal scores choose Big5.
 * @param {string | null} big5
 * @param {string | null} gb
 * @returns {string | null}
 */
export function chooseLegacy(big5, gb) {
  if (big5 == null) return gb;
  if (gb == null) return big5;
  return legacyScore(gb, 'simp') < legacyScore(big5, 'trad') ? gb : big5;
}

/**
 * Decodes the bytes of a text file. Never fails: undecodable input becomes U+FFFD.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function decodeBytes(bytes) {
  const b = bytes;
  if (b.length >= 3 && b[0] === 0xef && b[1] === 0xbb && b[2] === 0xbf)
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(b.subarray(3));
  if (b.length >= 2 && b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b);
  if (b.length >= 2 && b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b);
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(b);
  } catch { /* not UTF-8: try the legacy Chinese code pages */ }
  const big5 = decoderFor('big5'), gb = decoderFor('gb18030');
  const text = chooseLegacy(big5 ? big5.decode(b) : null, gb ? gb.decode(b) : null);
  return text ?? new TextDecoder('utf-8').decode(b);
}

/**
 * Reads a whole file and returns its text (see `decodeBytes`). A read error of the file itself
 * is passed on.
 * @param {Blob} file
 * @returns {Promise<string>}
 */
export async function decodeText(file) {
  return decodeBytes(new Uint8Array(await file.arrayBuffer()));
}

/**
 * Calls `visit` with each line of the text, in order: CR LF, a lone CR and LF each end a line,
 * and a final line end gives a last, empty line. The lines are made one at a time, so a caller
 * that does not keep them lets them go at once.
 * @param {string} text
 * @param {(line: string) => void} visit
 */
function forEachLine(text, visit) {
  let start = 0, cr = text.indexOf('\r'), lf = text.indexOf('\n');
  // cr and lf: the next CR and the next LF at or after `start` (-1: none left)
  for (;;) {
    if (cr !== -1 && cr < start) cr = text.indexOf('\r', start);
    if (lf !== -1 && lf < start) lf = text.indexOf('\n', start);
    const end = cr === -1 || (lf !== -1 && lf < cr) ? lf : cr;
    if (end === -1) break;
    visit(text.slice(start, end));
    start = end === cr && lf === cr + 1 ? end + 2 : end + 1;
  }
  visit(text.slice(start));
}

/**
 * The text's lines (see `forEachLine`).
 * @param {string} text
 */
export function toLines(text) {
  /** @type {string[]} */
  const lines = [];
  forEachLine(text, line => lines.push(line));
  return lines;
}

/** @param {string} s */
const isBlank = s => s.trim() === '';
/**
 * A heading line, given the line and its trimmed form.
 * @param {string} line
 * @param {string} t
 */
const isHeading = (line, t) => HEAD[t.charCodeAt(0)] === 1 && CHAPTER_RE.test(line);
/**
 * The trimmed line ends a sentence.
 * @param {string} t
 */
const isEnded = t => END[t.charCodeAt(t.length - 1)] === 1;
/**
 * Begins with an ideographic space or with two white-space characters.
 * @param {string} line
 */
const isIndented = line => line.charCodeAt(0) === 0x3000 || (WS[line.charCodeAt(0)] === 1 && WS[line.charCodeAt(1)] === 1);

/**
 * The modal length: the most frequent length (ties: the smallest), 0 when there is none.
 * @param {Map<number, number>} lengths  length → number of lines that long
 */
function modalLength(lengths) {
  let best = 0, bestCount = 0;
  for (const [len, n] of lengths) if (n > bestCount || (n === bestCount && len < best)) { best = len; bestCount = n; }
  return best;
}

/**
 * Lines walked in order, as often as needed: calls the visitor with each line.
 * @typedef {(visit: (line: string) => void) => void} LineWalk
 */

/**
 * Wrap repair (see `unwrapLines`) over lines walked twice: once to count what chooses the mode,
 * once to rebuild the paragraphs, which go to `emit` one by one.
 * @param {LineWalk} walk
 * @param {(line: string) => void} emit
 */
function repairWraps(walk, emit) {
  let all = 0, body = 0, ended = 0, indented = 0;
  /** @type {Map<number, number>} trimmed length (12 or more) → number of lines that long */
  const lengths = new Map();
  walk(line => {
    all++;
    const t = line.trim();
    if (t === '') return;
    body++;
    if (isEnded(t)) ended++;
    if (isIndented(line)) indented++;
    if (t.length >= 12) lengths.set(t.length, (lengths.get(t.length) || 0) + 1);
  });
  const mode = body < 8 || ended / body > 0.75 ? 'keep'
    : indented / body > 0.25 ? 'indent'
    : (all - body) / all > 0.2 ? 'blank'
    : 'length';
  const modal = mode === 'length' ? modalLength(lengths) : 0;
  if (mode === 'keep' || (mode === 'length' && !modal)) {
    walk(emit);
    return;
  }

  let buf = '';
  const flush = () => { if (buf !== '') { emit(buf); buf = ''; } };
  walk(line => {
    const t = line.trim();
    if (t === '') { flush(); emit(''); return; }
    if (mode === 'indent') {
      if (isIndented(line) || isHeading(line, t)) { flush(); buf = t; } else buf += t;
    } else if (mode === 'blank') {
      if (isHeading(line, t)) { flush(); emit(t); } else buf += t;
    } else if (isHeading(line, t)) {
      flush(); emit(t);
    } else {
      buf += t;
      if (t.length < modal - 2 || (t.length < modal && isEnded(t))) flush();
    }
  });
  flush();
}

/**
 * Repairs hard wraps: returns lines in which each non-blank line is one paragraph. Texts with
 * fewer than 8 non-blank lines, or whose non-blank lines mostly (more than 75%) end a sentence,
 * are returned unchanged; otherwise paragraphs are rebuilt from indentation (more than 25% of
 * the lines indented), from blank lines (more than 20% of all lines blank) or from the modal
 * line length.
 * @param {string[]} lines
 * @returns {string[]}
 */
export function unwrapLines(lines) {
  /** @type {string[]} */
  const out = [];
  repairWraps(visit => { for (const line of lines) visit(line); }, line => out.push(line));
  return out;
}

/**
 * Segments lines without headings: a segment closes as soon as its lines (untrimmed) sum to
 * more than 6000 code units and is titled 第 n 段; a lone segment is untitled.
 * @param {string[]} lines
 * @returns {Chapter[]}
 */
function segment(lines) {
  /** @type {Chapter[]} */
  const out = [];
  /** @type {string[]} */
  let cur = [];
  let sum = 0;
  for (const line of lines) {
    cur.push(line);
    sum += line.length;
    if (sum > SEGMENT) {
      out.push({ title: `第 ${out.length + 1} 段`, lines: cur });
      cur = [];
      sum = 0;
    }
  }
  if (cur.some(l => !isBlank(l))) out.push({ title: out.length ? `第 ${out.length + 1} 段` : '', lines: cur });
  return out.length ? out : [{ title: '', lines: [''] }];
}

/**
 * Chapter splitting fed one line at a time (see `splitChapters`). Chapters go to `emit` in
 * order as soon as they are known to be the result: the first one waits for a second, since a
 * text with fewer than two chapters is segmented instead.
 * @param {(chapter: Chapter) => void} emit
 */
function chapterSplitter(emit) {
  /** @type {Chapter | null} */
  let first = null;
  let count = 0;
  /** @type {Chapter} */
  let cur = { title: '', lines: [] };
  const close = () => {
    if (!cur.title && !cur.lines.some(l => !isBlank(l))) return;
    count++;
    if (count === 1) { first = cur; return; }
    if (first) { emit(first); first = null; }
    emit(cur);
  };
  return {
    /** @param {string} line */
    add(line) {
      const t = line.trim();
      if (isHeading(line, t) && t.length <= MAX_TITLE) {
        close();
        cur = { title: t, lines: [] };
      } else {
        cur.lines.push(line);
      }
    },
    end() {
      close();
      // no chapter at all means there was no heading: the current chapter holds every line
      if (count < 2) for (const chapter of segment(first ? first.lines : cur.lines)) emit(chapter);
    },
  };
}

/**
 * Cuts repaired lines into chapters at heading lines at most 40 code units long (trimmed).
 * Text before the first heading becomes an untitled first chapter. With fewer than two
 * chapters the text is segmented instead (see `segment`); a lone heading is dropped.
 * @param {string[]} lines
 * @returns {Chapter[]}
 */
export function splitChapters(lines) {
  /** @type {Chapter[]} */
  const chapters = [];
  const splitter = chapterSplitter(chapter => chapters.push(chapter));
  for (const line of lines) splitter.add(line);
  splitter.end();
  return chapters;
}

/** Characters the chapter documents escape or drop. */
const SPECIAL = /[&<>"\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]/;
/** Characters XML 1.0 does not allow in a document (control codes such as a DOS end-of-file). */
const NOT_XML = /[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]/g;

/**
 * Markup escaping for the chapter documents. Characters XML cannot hold are dropped: one of
 * them would make the whole chapter unreadable to the XML parser.
 * @param {string} s
 */
export function escXML(s) {
  if (!SPECIAL.test(s)) return s;
  return s.replace(NOT_XML, '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/**
 * The chapter's XHTML document (LF line ends, no LF after the final end tags).
 * @param {Chapter} chapter
 * @param {string} lang
 * @returns {string}
 */
export function toXHTML(chapter, lang) {
  const title = escXML(chapter.title);
  const head = '<?xml version="1.0" encoding="utf-8"?>\n'
    + '<!DOCTYPE html>\n'
    + `<html xmlns="http://www.w3.org/1999/xhtml" lang="${lang}" xml:lang="${lang}">\n`
    + `<head><meta charset="utf-8"/><title>${title || ' '}</title>\n`
    + `<style>${STYLE}</style></head>\n`
    + `<body>${title ? `<h2>${title}</h2>` : ''}\n`;
  const end = '\n</body></html>';
  /** @type {string[]} */
  const paras = [];
  for (const line of chapter.lines) {
    const t = line.trim();
    if (t !== '') paras.push(escXML(t));
  }
  if (!paras.length) return head + end;
  // one join writes the whole document in one piece: the head goes in front of the first
  // paragraph, the end tags after the last
  paras[0] = `${head}<p>${paras[0]}`;
  paras[paras.length - 1] += `</p>${end}`;
  return paras.join('</p>\n<p>');
}

/**
 * "zh-Hans" when a Simplified language marker occurs in the first 5000 code units, else
 * "zh-Hant".
 * @param {string} text
 */
export function guessLang(text) {
  return SIMP_LANG_RE.test(text.slice(0, 5000)) ? 'zh-Hans' : 'zh-Hant';
}

/**
 * Length of a string encoded as UTF-8 (a lone surrogate counts as U+FFFD, 3 bytes).
 * @param {string} s
 */
export function utf8Length(s) {
  // encode into one reused buffer (3 bytes per code unit at most) rather than a new array each
  if (scratch.length < s.length * 3) scratch = new Uint8Array(s.length * 3 + 1024);
  return encoder.encodeInto(s, scratch).written;
}
const encoder = new TextEncoder();
let scratch = new Uint8Array(0);

/** @param {string} href */
const hrefIndex = href => Number.parseInt(href, 10);

/**
 * The section for a chapter document: its Blob URL is made on the first `load` and kept until
 * `unload`. Chapter books of the document converters use it too.
 * @param {number} index
 * @param {string} doc
 * @returns {Section}
 */
export function makeSection(index, doc) {
  /** @type {string | null} */
  let url = null;
  return {
    id: index,
    size: utf8Length(doc),
    linear: 'yes',
    load() {
      if (!url) url = URL.createObjectURL(new Blob([doc], { type: XHTML_TYPE }));
      return url;
    },
    unload() {
      if (url) { URL.revokeObjectURL(url); url = null; }
    },
    createDocument() {
      return new DOMParser().parseFromString(doc, XHTML_TYPE);
    },
  };
}

/**
 * Builds the Book from decoded text. Sections create their Blob URL on the first `load` and
 * keep it until `unload`; `destroy` revokes every URL still alive.
 * @param {string} text
 * @param {string} baseName  the file name without its ".txt"
 * @returns {Book}
 */
export function makeTxtBookFromText(text, baseName) {
  const lang = guessLang(text);
  /** @type {TOCItem[]} */
  const toc = [];
  /** @type {Section[]} */
  const sections = [];
  // each chapter becomes its document as soon as it is complete, so its lines and paragraphs
  // never outlive it
  const splitter = chapterSplitter(chapter => {
    const index = sections.length;
    if (chapter.title) toc.push({ label: chapter.title, href: String(index) });
    sections.push(makeSection(index, toXHTML(chapter, lang)));
  });
  repairWraps(visit => forEachLine(text, visit), line => splitter.add(line));
  splitter.end();
  return {
    sections,
    dir: 'ltr',
    toc,
    metadata: { title: baseName.replace(/_+/g, ' ').trim(), language: lang },
    rendition: {},
    resolveHref: href => ({ index: hrefIndex(href), anchor: doc => doc.body }),
    splitTOCHref: href => (href == null ? [] : [hrefIndex(href), null]),
    getTOCFragment: doc => doc.body,
    isExternal: () => false,
    getCover: () => Promise.resolve(null),
    destroy() { for (const s of sections) s.unload(); },
  };
}

/**
 * Reads, decodes and builds a plain-text file; the title comes from the file name less a final
 * ".txt" (any case).
 * @param {File} file
 * @returns {Promise<Book>}
 */
export async function makeTxtBook(file) {
  const text = await decodeText(file);
  return makeTxtBookFromText(text, (file.name || '').replace(/\.txt$/i, ''));
}
