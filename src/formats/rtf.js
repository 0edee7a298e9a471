// RTF to plain text in one pass: groups, escaped bytes of the document's code page (decoded
// together, so a double-byte character written as two escapes is one character), Unicode
// escapes with their fallback text skipped, paragraphs and tabs; font tables, pictures,
// headers, field instructions and the other destinations are skipped (a field's result stays).
// The text then goes through the plain-text pipeline. The scanner keeps no recursion, so
// deeply nested or unbalanced groups cost nothing special.

/** Decoder labels by Windows code page; other code pages read as Big5. */
const CODE_PAGES = /** @type {Record<string, string>} */ ({
  950: 'big5', 936: 'gbk', 65001: 'utf-8', 1252: 'windows-1252', 932: 'shift_jis',
});

/** Destinations skipped to the end of their group. */
const SKIPPED = new Set([
  'fonttbl', 'colortbl', 'stylesheet', 'info', 'pict', 'object', 'header', 'footer', 'headerl',
  'headerr', 'footerl', 'footerr', 'listtable', 'listoverridetable', 'rsidtbl', 'generator',
  'xmlnstbl', 'themedata', 'colorschememapping', 'latentstyles', 'datastore', 'fldinst',
]);

/** The next character that is not plain text. */
const SPECIAL = /[\\{}\r\n]/g;

/** @param {number} c */
const isLetter = c => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
/** @param {number} c */
const isDigit = c => c >= 0x30 && c <= 0x39;
/** @param {number} c */
const hexValue = c => (isDigit(c) ? c - 0x30 : (c | 0x20) >= 0x61 && (c | 0x20) <= 0x66 ? (c | 0x20) - 0x57 : -1);

/**
 * The decoder for the document's code page (the number after its first "\ansicpg", 950 when
 * there is none).
 * @param {string} rtf
 */
function codePageDecoder(rtf) {
  const m = /\\ansicpg(\d+)/.exec(rtf);
  const label = CODE_PAGES[m ? m[1] : '950'] ?? 'big5';
  try {
    return new TextDecoder(label);
  } catch {
    return new TextDecoder('big5');
  }
}

/**
 * RTF to text with a line feed per paragraph.
 * @param {string} rtf  the file's bytes read as Latin-1
 * @returns {string}
 */
export function rtfToText(rtf) {
  const decoder = codePageDecoder(rtf);
  const n = rtf.length;
  let out = '';
  /** @type {number[]} */
  let pending = [];
  let depth = 0;
  /** -1: not skipping; otherwise the depth whose group is skipped */
  let skipDepth = -1;
  /** characters of fallback text still to skip after a Unicode escape */
  let fallback = 0;
  // the fallback count is scoped to its group, as an RTF reader must keep it
  let uc = 1;
  /** @type {number[]} */
  const ucStack = [];

  const flush = () => {
    if (pending.length) {
      out += decoder.decode(Uint8Array.from(pending));
      pending = [];
    }
  };
  /** @param {string} s */
  const emit = s => { flush(); out += s; };

  let i = 0;
  while (i < n) {
    const c = rtf.charCodeAt(i);
    if (c === 0x7b) { // {
      flush();
      fallback = 0;
      ucStack.push(uc);
      depth++;
      i++;
      continue;
    }
    if (c === 0x7d) { // }
      flush();
      fallback = 0;
      if (depth === skipDepth) skipDepth = -1;
      if (depth > 0) depth--;
      if (ucStack.length) uc = ucStack.pop();
      i++;
      continue;
    }
    if (c === 0x0d || c === 0x0a) { i++; continue; }
    const skipping = skipDepth !== -1;
    if (c !== 0x5c) { // a run of plain characters
      SPECIAL.lastIndex = i + 1;
      const end = SPECIAL.test(rtf) ? SPECIAL.lastIndex - 1 : n;
      if (!skipping) {
        const skip = Math.min(fallback, end - i);
        fallback -= skip;
        if (i + skip < end) emit(rtf.slice(i + skip, end));
      }
      i = end;
      continue;
    }
    // a backslash
    const d = i + 1 < n ? rtf.charCodeAt(i + 1) : -1;
    if (d === 0x27) { // \'hh
      const hi = hexValue(rtf.charCodeAt(i + 2)), lo = hexValue(rtf.charCodeAt(i + 3));
      if (hi < 0 || lo < 0) { i += 2; continue; }
      i += 4;
      if (skipping) continue;
      if (fallback > 0) { fallback--; continue; }
      pending.push(hi * 16 + lo);
      continue;
    }
    if (d === 0x5c || d === 0x7b || d === 0x7d) {
      i += 2;
      if (skipping) continue;
      if (fallback > 0) { fallback--; continue; }
      emit(rtf[i - 1]);
      continue;
    }
    if (d === 0x2a) { // \*
      i += 2;
      if (!skipping) { flush(); skipDepth = depth; }
      continue;
    }
    if (!isLetter(d)) { i += 2; continue; }
    // a control word: letters, an optional signed number, one optional space
    let end = i + 2;
    while (end < n && isLetter(rtf.charCodeAt(end))) end++;
    const word = rtf.slice(i + 1, end);
    const negative = rtf.charCodeAt(end) === 0x2d && isDigit(rtf.charCodeAt(end + 1));
    if (negative) end++;
    let param = NaN;
    if (isDigit(rtf.charCodeAt(end))) {
      param = 0;
      for (let digits = 0; end < n && isDigit(rtf.charCodeAt(end)); end++, digits++) {
        if (digits < 10) param = param * 10 + rtf.charCodeAt(end) - 0x30;
      }
      if (negative) param = -param;
    }
    if (rtf.charCodeAt(end) === 0x20) end++;
    i = end;
    if (skipping) continue;
    flush();
    if (fallback > 0) { fallback--; continue; }
    if (SKIPPED.has(word)) { skipDepth = depth; continue; }
    switch (word) {
      case 'par':
      case 'line':
        emit('\n');
        break;
      case 'tab':
        emit('\u3000');
        break;
      case 'uc':
        if (param >= 0) uc = param;
        break;
      case 'u':
        if (!Number.isNaN(param)) {
          emit(String.fromCharCode(param < 0 ? param + 65536 : param));
          fallback = uc;
        }
        break;
      default:
        break;
    }
  }
  flush();
  return out;
}
