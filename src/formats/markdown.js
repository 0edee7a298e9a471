// Markdown to blocks, by hand: a small line dialect (headings, rules, one quotation block per
// line, list items, fenced code, paragraphs joined without spaces between Chinese lines) and a
// few inline forms. It differs from CommonMark on purpose in places (a*b*c stays plain, indented
// prose is prose), so a general Markdown parser would give other books.
//
// Every pattern here runs in linear time: inline forms are found by scanning, each search for a
// closing mark resumed where the last one ended, so a hostile line of a megabyte of brackets,
// asterisks and backticks costs no more than a plain one.
import { esc } from './chapters.js';

/** @typedef {import('./chapters.js').Block} Block */

/**
 * A finder for the next `ch` at or after a position, for positions that never decrease: each
 * answer is reused until the position passes it, so a whole pass searches the text once.
 * @param {string} s
 * @param {string} ch
 */
function finder(s, ch) {
  let from = -1, at = -1;
  /** @param {number} p */
  return p => {
    if (from === -1 || p < from || (at !== -1 && p > at)) {
      from = p;
      at = s.indexOf(ch, p);
    }
    return at;
  };
}

/** @param {string | undefined} c */
const isWord = c => c !== undefined && /[A-Za-z0-9_]/.test(c);
/** @param {string | undefined} c */
const isAlnum = c => c !== undefined && /[A-Za-z0-9]/.test(c);

/**
 * Removes pictures: "!", a bracketed text without "]", a parenthesised target without ")".
 * @param {string} s
 */
function dropImages(s) {
  if (!s.includes('![')) return s;
  const close = finder(s, ']'), paren = finder(s, ')');
  let out = '', last = 0;
  for (let p = s.indexOf('!['); p !== -1; p = s.indexOf('![', p)) {
    const q = close(p + 2);
    const r = q !== -1 && s[q + 1] === '(' ? paren(q + 2) : -1;
    if (r === -1) { p++; continue; }
    out += s.slice(last, p);
    last = p = r + 1;
  }
  return out + s.slice(last);
}

/**
 * Links become their text: a bracketed text (at least one character, no "]") followed by a
 * parenthesised target without ")".
 * @param {string} s
 */
function unlink(s) {
  if (!s.includes('](')) return s;
  const close = finder(s, ']'), paren = finder(s, ')');
  let out = '', last = 0;
  for (let p = s.indexOf('['); p !== -1; p = s.indexOf('[', p)) {
    const q = close(p + 1);
    const r = q > p + 1 && s[q + 1] === '(' ? paren(q + 2) : -1;
    if (r === -1) { p++; continue; }
    out += s.slice(last, p) + s.slice(p + 1, q);
    last = p = r + 1;
  }
  return out + s.slice(last);
}

/**
 * True when the tags in a stretch of converted text close what they open: emphasis around it
 * then keeps the chapter well-formed (marks may straddle an earlier pair, as in "**a`b**`").
 * Escaped text holds no "<" of its own, so every one starts a tag made here.
 * @param {string} s
 */
function balanced(s) {
  if (!s.includes('<')) return true;
  /** @type {string[]} */
  const open = [];
  for (const m of s.matchAll(/<(\/?)([a-z]+)>/g)) {
    if (!m[1]) open.push(m[2]);
    else if (open.pop() !== m[2]) return false;
  }
  return open.length === 0;
}

/**
 * Text between a pair of marks (`mark` one or two characters, the text at least one character
 * and free of the mark's character) wrapped in `tag`.
 * @param {string} s
 * @param {string} mark
 * @param {string} tag
 */
function pairs(s, mark, tag) {
  const ch = mark[0], m = mark.length;
  if (!s.includes(mark)) return s;
  const next = finder(s, ch);
  let out = '', last = 0;
  for (let p = s.indexOf(mark); p !== -1; p = s.indexOf(mark, p)) {
    const q = next(p + m);
    if (q > p + m && s.startsWith(mark, q) && balanced(s.slice(p + m, q))) {
      out += `${s.slice(last, p)}<${tag}>${s.slice(p + m, q)}</${tag}>`;
      last = p = q + m;
    } else {
      p++;
    }
  }
  return out + s.slice(last);
}

/**
 * Emphasis with a single mark: the opening mark neither preceded by the mark or an ASCII word
 * character (a character taken by the previous emphasis does not count as preceding), the text
 * free of the mark and of line feeds, the closing mark not followed by the mark.
 * @param {string} s
 * @param {string} ch  "*" or "_"
 */
function emphasis(s, ch) {
  if (!s.includes(ch)) return s;
  const next = finder(s, ch), lf = finder(s, '\n');
  let out = '', last = 0;
  for (let p = s.indexOf(ch); p !== -1; p = s.indexOf(ch, p)) {
    const before = p === 0 ? '' : p > last ? s[p - 1] : null;
    if (before === null || (before !== '' && (before === ch || isWord(before)))) { p++; continue; }
    const q = next(p + 1);
    const nl = lf(p + 1);
    if (q > p + 1 && (nl === -1 || nl > q) && s[q + 1] !== ch && balanced(s.slice(p + 1, q))) {
      out += `${s.slice(last, p)}<em>${s.slice(p + 1, q)}</em>`;
      last = p = q + 1;
    } else {
      p++;
    }
  }
  return out + s.slice(last);
}

/**
 * Inline Markdown on raw text, escaped first: pictures removed, links to their text, `code`,
 * **strong** and __strong__, *em* and _em_. A pair of marks that would straddle another
 * element's tags is left as it is.
 * @param {string} text
 * @returns {string}
 */
export function mdInline(text) {
  let s = esc(text);
  s = dropImages(s);
  s = unlink(s);
  s = pairs(s, '`', 'code');
  s = pairs(s, '**', 'strong');
  s = pairs(s, '__', 'strong');
  s = emphasis(s, '*');
  s = emphasis(s, '_');
  return s;
}

const FENCE = '```';
const HEADING_RE = /^(#{1,6})\s+([\s\S]*)$/;
const RULE_RE = /^\s*([-*_])(?:\s*\1){2,}\s*$/;
const QUOTE_RE = /^\s*> ?([\s\S]*)$/;
const ITEM_RE = /^\s*(?:[-*+]|\d+[.)])\s+([\s\S]*)$/;

/**
 * The heading text without trailing white space and "#" characters.
 * @param {string} s
 */
function headingText(s) {
  let end = s.length;
  while (end > 0 && (s[end - 1] === '#' || /\s/.test(s[end - 1]))) end--;
  return s.slice(0, end);
}

/**
 * Markdown text to blocks, line by line. A front matter block at the very start is dropped. A
 * fence still open at the end of the text closes there (its lines are kept as code).
 * @param {string} text
 * @returns {Block[]}
 */
export function mdToBlocks(text) {
  let src = text.replace(/\r\n?/g, '\n');
  if (src.startsWith('---\n')) {
    const end = src.indexOf('\n---\n', 3);
    if (end !== -1) src = src.slice(end + 5);
    else if (src.endsWith('\n---')) src = '';
  }
  /** @type {Block[]} */
  const blocks = [];
  let para = '';
  /** @type {string[] | null} */
  let code = null;
  const endPara = () => {
    if (para) blocks.push({ html: `<p>${mdInline(para)}</p>` });
    para = '';
  };
  const endCode = () => {
    blocks.push({ html: `<pre>${esc(code.join('\n'))}</pre>` });
    code = null;
  };
  for (const line of src.split('\n')) {
    if (line.startsWith(FENCE)) {
      if (code) endCode();
      else { endPara(); code = []; }
      continue;
    }
    if (code) { code.push(line); continue; }
    let m;
    if ((m = HEADING_RE.exec(line))) {
      endPara();
      const level = m[1].length;
      const raw = headingText(m[2]);
      const tag = `h${Math.min(level + 1, 6)}`;
      blocks.push({ level, text: raw, html: `<${tag}>${mdInline(raw)}</${tag}>` });
    } else if (RULE_RE.test(line)) {
      endPara();
      blocks.push({ html: '<hr/>' });
    } else if ((m = QUOTE_RE.exec(line))) {
      endPara();
      blocks.push({ html: `<blockquote><p>${mdInline(m[1])}</p></blockquote>` });
    } else if ((m = ITEM_RE.exec(line))) {
      endPara();
      blocks.push({ html: `<p class="li">・${mdInline(m[1])}</p>` });
    } else {
      const t = line.trim();
      if (!t) { endPara(); continue; }
      para += para && isAlnum(para[para.length - 1]) && isAlnum(t[0]) ? ` ${t}` : t;
    }
  }
  if (code) endCode();
  endPara();
  return blocks;
}

/**
 * The Markdown book's title: the text of its level-1 heading when it has exactly one.
 * @param {Block[]} blocks
 * @returns {string}
 */
export function mdTitle(blocks) {
  const top = blocks.filter(b => b.level === 1);
  return top.length === 1 ? top[0].text.trim() : '';
}
