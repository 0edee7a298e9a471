// The Chinese-English dictionary behind the look-up card: CC-CEDICT's entries, cut at build time
// into parts of about 80 KB by the first character of their headwords (vendor/cedict/, see
// tools/vendor.mjs). Nothing loads until the first look-up; then only the parts holding the
// characters looked at, each fetched and read in a task of its own and kept for later look-ups.
import { loadPinyin, readingsOf, toZhuyin, allReadings } from './zhuyin.js';

const DIR = new URL('../vendor/cedict/', import.meta.url).href;
/** How many characters before the one asked about a word may start. */
const BEFORE = 8;
/** The longest headword tried, in characters. */
const LONGEST = 16;
/** Characters of context on each side of the words tried, read for the context reading. */
const CONTEXT = 6;

/**
 * One reading of a headword with its English glosses.
 * @typedef {{ pinyin: string, zhuyin: string, glosses: string[], traditional: string, simplified: string }} Sense
 */
/**
 * A look-up: the word found (as in the text), its two forms, its readings (the one in context
 * first, then every other the dictionary or the reading table knows), its senses, the glosses of
 * the first sense, and the same for the single character asked about.
 * @typedef {{ word: string, start: number, end: number, traditional: string, simplified: string,
 *   readings: { pinyin: string, zhuyin: string }[], senses: Sense[], glosses: string[],
 *   char: { word: string, traditional: string, simplified: string, readings: { pinyin: string, zhuyin: string }[], senses: Sense[], glosses: string[] } | null }} LookUp
 */

/** @type {Promise<number[]> | null} the first character (code point) of each part */
let starts = null;
/** @type {Map<number, Promise<Map<string, string[]>>>} parsed parts: headword → entry lines */
const parts = new Map();

/** The text of a file of the dictionary. */
async function fetchText(name) {
  const response = await fetch(`${DIR}${name}`);
  if (!response.ok) throw new Error(`dictionary file ${name}: ${response.status}`);
  return response.text();
}

/** Reads a dictionary part; a failed part is forgotten so that a later look-up tries again. */
function part(n) {
  let loading = parts.get(n);
  if (!loading) {
    loading = fetchText(`${n}.txt`).then(text => {
      if (typeof text !== 'string') throw new Error(`dictionary part ${n} is not a dictionary part`);
      /** @type {Map<string, string[]>} */
      const words = new Map();
      for (const line of text.split('\n')) {
        const tab = line.indexOf('\t');
        const trad = line.slice(0, tab), simp = line.slice(tab + 1, line.indexOf('\t', tab + 1));
        for (const key of trad === simp ? [trad] : [trad, simp]) {
          const list = words.get(key);
          if (!list) words.set(key, [line]);
          else if (!list.includes(line)) list.push(line);
        }
      }
      return words;
    });
    loading.catch(() => parts.delete(n));
    parts.set(n, loading);
  }
  return loading;
}

/** The part whose run of first characters holds `code`. */
async function partOf(code) {
  starts ??= fetchText('index.txt').then(text => {
    if (typeof text !== 'string') throw new Error('the dictionary index is not one');
    return text.split('\n').map(c => /** @type {number} */ (c.codePointAt(0)));
  }, e => { starts = null; throw e; });
  const list = await starts;
  let lo = 0, hi = list.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (list[mid] <= code) lo = mid; else hi = mid - 1;
  }
  return part(lo);
}

const TONE_MARKS = ['\u0304', '\u0301', '\u030c', '\u0300'];

/**
 * One syllable with a tone number (`hang2`, `lu:4`, `de5`, `r5`, `xx5`) with its tone mark
 * instead (`háng`, `lǜ`, `de`, `r`); anything else (Latin letters, punctuation) as it is.
 * @param {string} syllable
 */
function markSyllable(syllable) {
  const m = /^([A-Za-zÜü:]+?)([1-5])$/.exec(syllable);
  if (!m) return syllable.replace(/u:/g, 'ü').replace(/U:/g, 'Ü');
  const body = m[1].replace(/u:|v/g, 'ü').replace(/U:|V/g, 'Ü');
  const tone = Number(m[2]);
  if (tone === 5) return body;
  // the mark goes on a or e, on the o of ou, else on the last vowel (or on m, n of a bare nasal)
  const lower = body.toLowerCase();
  let at = lower.search(/[ae]/);
  if (at < 0) at = lower.indexOf('ou');
  if (at < 0) {
    for (let i = lower.length - 1; i >= 0; i--) if ('iouü'.includes(lower[i])) { at = i; break; }
  }
  if (at < 0) at = lower.search(/[mn]/);
  if (at < 0) return body;
  return (body.slice(0, at + 1) + TONE_MARKS[tone - 1] + body.slice(at + 1)).normalize('NFC');
}

/**
 * A dictionary reading with tone numbers (`yin2 hang2`) written with tone marks (`yín háng`).
 * @param {string} numbered
 * @returns {string}
 */
export function pinyinMarks(numbered) {
  return String(numbered).split(' ').map(markSyllable).join(' ');
}

/** A gloss's cross references (`銀行|银行[yin2 hang2]`) shown as one form with marked pinyin. @param {string} gloss */
function cleanGloss(gloss) {
  return gloss
    .replace(/([^\s|[\],;]+)\|[^\s|[\],;]+/gu, '$1')
    .replace(/\[([^\]]+)\]/g, (_, p) => `[${pinyinMarks(p)}]`)
    .replaceAll(' ∕ ', '/');
}

/** Bopomofo of a marked pinyin reading, syllable by syllable ('' where one has none). @param {string} pinyin */
function zhuyinOf(pinyin) {
  return pinyin.split(' ').map(s => (/^[a-zü]/i.test(s) ? (toZhuyin(s.toLowerCase()) || '') : '')).filter(Boolean).join(' ');
}

/** @param {string} line @returns {Sense} */
function senseOf(line) {
  const [traditional, simplified, numbered, glosses] = line.split('\t');
  const pinyin = pinyinMarks(numbered);
  return { pinyin, zhuyin: zhuyinOf(pinyin), glosses: glosses ? glosses.split('/').map(cleanGloss) : [], traditional, simplified };
}

/** A reading's key for comparing: lower case without spaces. @param {string} p */
const readingKey = p => p.toLowerCase().replace(/\s+/g, '');

/**
 * The senses of a headword with the context reading's first, and the readings: the context
 * reading, then the dictionary's, then `more` (all readings of a single character).
 * @param {string[]} lines @param {string} context @param {string[]} [more]
 */
function arrange(lines, context, more = []) {
  const senses = lines.map(senseOf);
  const key = readingKey(context);
  // proper nouns (capitalised readings) after common words; the context's reading first
  const rank = (/** @type {Sense} */ s) => (key && readingKey(s.pinyin) === key ? 0 : 2) + (/^[A-ZÜ]/.test(s.pinyin) ? 1 : 0);
  senses.sort((a, b) => rank(a) - rank(b));
  /** @type {{ pinyin: string, zhuyin: string }[]} */
  const readings = [];
  for (const p of [context, ...senses.map(s => s.pinyin.toLowerCase()), ...more]) {
    if (p && !readings.some(r => readingKey(r.pinyin) === readingKey(p))) readings.push({ pinyin: p, zhuyin: zhuyinOf(p) });
  }
  const first = senses[0];
  return { traditional: first.traditional, simplified: first.simplified, readings, senses, glosses: first.glosses };
}

/**
 * Looks up the longest dictionary word in `text` that covers the character at UTF-16 offset
 * `index`, trying words that start up to eight characters before it (of equally long ones, one
 * read in context as the dictionary reads it). With `length` (a selected word), the word
 * `text.slice(index, index + length)` itself when the dictionary has it. Gives
 * null when no word covers the character (nothing the dictionary knows, or not a character).
 * Rejects when a dictionary part cannot be loaded.
 * @param {string} text @param {number} index @param {{ length?: number }} [options]
 * @returns {Promise<LookUp | null>}
 */
export async function lookUp(text, index, { length = 0 } = {}) {
  const chars = Array.from(String(text));
  // the character holding the UTF-16 offset
  let at = -1;
  for (let i = 0, offset = 0; i < chars.length; offset += chars[i].length, i++) {
    if (offset <= index && index < offset + chars[i].length) { at = i; break; }
  }
  if (at < 0 || /\s/.test(chars[at])) return null;
  const pinyinLoad = loadPinyin().catch(e => { console.warn(e); return null; });
  const from = Math.max(0, at - BEFORE);
  const dicts = await Promise.all(chars.slice(from, at + 1).map(c => partOf(/** @type {number} */ (c.codePointAt(0)))));
  // the readings in context, from the text around the character
  const pinyin = await pinyinLoad;
  const lo = Math.max(0, from - CONTEXT), hi = Math.min(chars.length, at + LONGEST + CONTEXT);
  /** @type {string[]} */
  let around = [];
  try {
    if (pinyin) around = readingsOf(chars.slice(lo, hi).join(''), { pinyin }).map(r => r.pinyin);
  } catch (e) {
    console.warn(e);
  }
  const inContext = (/** @type {number} */ s, /** @type {number} */ e) => {
    const list = around.slice(s - lo, e - lo);
    return list.length === e - s && list.every(Boolean) ? list.join(' ') : '';
  };
  // every word covering the character: the longest wins; of equally long ones, one the context
  // reads as the dictionary does (在行走: 行走, not 在行), then the one nearest the character
  /** @type {{ start: number, end: number, lines: string[], rank: number }[]} */
  const found = [];
  const wanted = length > 0 ? Array.from(String(text).slice(index, index + length)).length : 0;
  for (let start = from; start <= at; start++) {
    const dict = dicts[start - from];
    for (let end = Math.min(chars.length, start + LONGEST); end > at; end--) {
      const lines = dict.get(chars.slice(start, end).join(''));
      if (!lines) continue;
      const context = readingKey(inContext(start, end));
      const reads = context && lines.some(l => readingKey(pinyinMarks(l.split('\t')[2])) === context);
      // a selected word the dictionary has comes before anything else
      const exact = wanted > 1 && start === at && end - start === wanted;
      found.push({ start, end, lines, rank: (exact ? 1e6 : 0) + (end - start) * 100 + (reads ? 50 : 0) - (at - start) });
    }
  }
  if (!found.length) return null;
  const best = found.reduce((a, b) => (b.rank > a.rank ? b : a));
  const word = chars.slice(best.start, best.end).join('');
  const start = chars.slice(0, best.start).join('').length;
  const entry = arrange(best.lines, inContext(best.start, best.end));
  const charLines = dicts[at - from].get(chars[at]);
  let more = [];
  try {
    if (pinyin) more = allReadings(chars[at], { pinyin });
  } catch (e) {
    console.warn(e);
  }
  const char = charLines ? { word: chars[at], ...arrange(charLines, inContext(at, at + 1), more) } : null;
  return { word, start, end: start + word.length, ...entry, char };
}
