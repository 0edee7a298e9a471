// Readings of Chinese text: pinyin syllables written in 注音符號 (bopomofo) as printed in
// Taiwan, and the reading of every character of a text in its context (a polyphone is read by
// the word it stands in). The readings come from pinyin-pro, loaded on first need; Traditional
// text is matched against its Simplified word list through the converter's character tables
// read backwards (made at build into vendor/pinyin-pro/traditional.js).

/** Where the vendored modules lie, beside this module in the web root. */
const PINYIN_URL = new URL('../vendor/pinyin-pro/index.js', import.meta.url).href;
const TABLE_DIR = new URL('../vendor/pinyin-pro/data/dict1/', import.meta.url).href;
/** Traditional characters → Simplified, made from the converter's tables at build. */
const TRADITIONAL_URL = new URL('../vendor/pinyin-pro/traditional.js', import.meta.url).href;

/**
 * One character of a text with its reading: `pinyin` with tone marks and `zhuyin` in bopomofo,
 * both '' for a character that is not Han or has no known reading.
 * @typedef {{ char: string, pinyin: string, zhuyin: string }} Reading
 */

/**
 * The part of pinyin-pro used here.
 * @typedef {{ pinyin: (text: string, options?: any) => any, polyphonic: (text: string, options?: any) => any,
 *   addTraditionalDict: (dict: Record<string, string>) => void }} PinyinModule
 */

// ---- pinyin → 注音 -------------------------------------------------------------------------

const INITIALS = {
  b: 'ㄅ', p: 'ㄆ', m: 'ㄇ', f: 'ㄈ', d: 'ㄉ', t: 'ㄊ', n: 'ㄋ', l: 'ㄌ', g: 'ㄍ', k: 'ㄎ', h: 'ㄏ',
  j: 'ㄐ', q: 'ㄑ', x: 'ㄒ', zh: 'ㄓ', ch: 'ㄔ', sh: 'ㄕ', r: 'ㄖ', z: 'ㄗ', c: 'ㄘ', s: 'ㄙ',
};

/** Rimes (the final without its medial). */
const RIMES = {
  '': '', a: 'ㄚ', o: 'ㄛ', e: 'ㄜ', ê: 'ㄝ', ai: 'ㄞ', ei: 'ㄟ', ao: 'ㄠ', ou: 'ㄡ', an: 'ㄢ',
  en: 'ㄣ', ang: 'ㄤ', eng: 'ㄥ', er: 'ㄦ',
};

const MEDIALS = { i: 'ㄧ', u: 'ㄨ', ü: 'ㄩ' };

/** Finals that do not split into medial + rime as written. */
const FINALS = {
  i: 'ㄧ', u: 'ㄨ', ü: 'ㄩ', in: 'ㄧㄣ', ing: 'ㄧㄥ', ong: 'ㄨㄥ', iong: 'ㄩㄥ', ün: 'ㄩㄣ',
  ie: 'ㄧㄝ', üe: 'ㄩㄝ', iu: 'ㄧㄡ', ui: 'ㄨㄟ', un: 'ㄨㄣ',
};

/** Syllables written with y or w, as their finals. */
const Y_W = {
  yi: 'i', ya: 'ia', yo: 'io', ye: 'ie', yai: 'iai', yao: 'iao', you: 'iou', yan: 'ian', yin: 'in',
  yang: 'iang', ying: 'ing', yong: 'iong', yu: 'ü', yue: 'üe', yuan: 'üan', yun: 'ün',
  wu: 'u', wa: 'ua', wo: 'uo', wai: 'uai', wei: 'uei', wan: 'uan', wen: 'uen', wang: 'uang', weng: 'ueng',
};

/** Syllabic nasals and the lone vowels of interjections. */
const WHOLE = { m: 'ㄇ', n: 'ㄣ', ng: 'ㄫ', hm: 'ㄏㄇ', hng: 'ㄏㄫ', ê: 'ㄝ', r: 'ㄦ' };

/** Tone marks after the syllable (first tone unmarked, as Taiwanese books print it). */
const TONE_MARKS = ['', '', 'ˊ', 'ˇ', 'ˋ'];
const NEUTRAL = '˙';

/** Combining marks of the four tones. */
const TONE_OF = { '\u0304': 1, '\u0301': 2, '\u030c': 3, '\u0300': 4 };

/**
 * A final in bopomofo, or null when it is not one.
 * @param {string} final
 * @returns {string | null}
 */
function finalOf(final) {
  if (final in FINALS) return FINALS[final];
  if (final in RIMES) return RIMES[final];
  const medial = MEDIALS[final[0]];
  if (medial && final.length > 1 && final.slice(1) in RIMES) return medial + RIMES[final.slice(1)];
  return null;
}

/**
 * A pinyin syllable in 注音符號: 'háng' → 'ㄏㄤˊ', 'de' (neutral) → '˙ㄉㄜ', 'lǜ' → 'ㄌㄩˋ',
 * 'zhī' → 'ㄓ'. Tone marks or a tone digit (1–5) are read; a syllable without either is neutral.
 * A trailing r after a syllable is the 兒化 suffix ('nǎr' → 'ㄋㄚˇㄦ'); 'r' alone is the bare
 * suffix 'ㄦ'. Gives '' for anything that is not a pinyin syllable.
 * @param {string} syllable
 * @returns {string}
 */
export function toZhuyin(syllable) {
  if (typeof syllable !== 'string') return '';
  let tone = 0;
  let text = '';
  for (const ch of syllable.trim().toLowerCase().normalize('NFD')) {
    if (ch in TONE_OF) tone = TONE_OF[ch];
    else text += ch;
  }
  text = text.normalize('NFC').replace(/v/g, 'ü').replace(/u:/g, 'ü');
  const digit = /[1-5]$/.exec(text);
  if (digit) {
    if (tone) return '';
    tone = Number(digit[0]) % 5;
    text = text.slice(0, -1);
  }
  if (!text || /[^a-zê ü]/.test(text) || text.includes(' ')) return '';
  if (text === 'r') return 'ㄦ';
  let erhua = '';
  if (text.length > 1 && text.endsWith('r') && text !== 'er') {
    erhua = 'ㄦ';
    text = text.slice(0, -1);
  }
  const body = syllableBody(text);
  if (body == null) return '';
  const marked = body + (TONE_MARKS[tone] ?? '') + erhua;
  return tone === 0 ? NEUTRAL + marked : marked;
}

/** @param {string} text a toneless syllable @returns {string | null} */
function syllableBody(text) {
  if (text in WHOLE) return WHOLE[text];
  if (text in Y_W) return finalOf(Y_W[text]);
  const initial = text.startsWith('zh') || text.startsWith('ch') || text.startsWith('sh') ? text.slice(0, 2) : text[0];
  if (!(initial in INITIALS)) return finalOf(text);
  let final = text.slice(initial.length);
  // zhi chi shi ri zi ci si: the initial alone
  if (final === 'i' && /^(zh|ch|sh|r|z|c|s)$/.test(initial)) return INITIALS[initial];
  // after j, q and x a written u is ü
  if (/^[jqx]$/.test(initial) && final.startsWith('u')) final = `ü${final.slice(1)}`;
  // bo po mo fo: the rime o stands alone, as elsewhere
  const rest = finalOf(final);
  return rest == null || !final ? null : INITIALS[initial] + rest;
}

// ---- loading -------------------------------------------------------------------------------

/** @type {PinyinModule | null} */
let module = null;
/** @type {Promise<PinyinModule> | null} */
let loading = null;
/** Failed loads so far: a retry asks for fresh copies, since a failed module stays failed. */
let failures = 0;

/** @param {string} url */
function importFresh(url) {
  return import(failures ? `${url}?retry=${failures}` : url);
}

/**
 * pinyin-pro, loaded on first need: its modules, its character table part by part (one part
 * per task) and the map of Traditional characters onto the Simplified ones its word list is
 * written in. Rejects when a module cannot be loaded; a later call tries again.
 * @returns {Promise<PinyinModule>}
 */
export function loadPinyin() {
  if (module) return Promise.resolve(module);
  loading ??= (async () => {
    // everything is asked for at once (one round trip instead of one per module); the table's
    // parts are added one a task, in order
    const traditionalRead = importFresh(TRADITIONAL_URL);
    traditionalRead.catch(() => {});
    const [pinyin, table, { default: parts }] = await Promise.all([
      importFresh(PINYIN_URL), importFresh(`${TABLE_DIR}../dict1.js`), importFresh(`${TABLE_DIR}index.js`)]);
    if (typeof pinyin?.pinyin !== 'function' || typeof table?.addPart !== 'function' || !Array.isArray(parts)) {
      throw new Error('the pinyin modules are not the pinyin library');
    }
    const partsRead = parts.map(name => importFresh(TABLE_DIR + name));
    for (const read of partsRead) read.catch(() => {});
    for (const [i, name] of parts.entries()) {
      const { default: part } = await partsRead[i];
      if (!Array.isArray(part)) throw new Error(`pinyin table ${name} is not a table`);
      if (i) await new Promise(resolve => setTimeout(resolve, 0));
      table.addPart(part);
    }
    const { default: traditional } = await traditionalRead;
    if (!traditional || typeof traditional !== 'object') throw new Error('the Traditional character table is not a table');
    await new Promise(resolve => setTimeout(resolve, 0));
    pinyin.addTraditionalDict(traditional);
    // the library's first reading builds its word matcher (some 40 ms): done here, in a task
    // of its own, rather than in the first task that reads a text
    await new Promise(resolve => setTimeout(resolve, 0));
    pinyin.pinyin('他長大以後到銀行去工作', { type: 'array', toneSandhi: false, traditional: true });
    // and what waits for the library goes on in a task of its own
    await new Promise(resolve => setTimeout(resolve, 0));
    module = pinyin;
    return pinyin;
  })().catch(e => { failures++; throw e; }).finally(() => { loading = null; });
  return loading;
}

// ---- readings ------------------------------------------------------------------------------

const HAN = /\p{Script=Han}/u;
/** A pinyin syllable with tone marks, as the library writes it. */
const SYLLABLE = /^[a-zêüāáǎàēéěèīíǐìōóǒòūúǔùǖǘǚǜếềḿńňǹ\u0300\u0304\u030c]+$/u;

/** 兒 (儿) after these is the 兒化 suffix, not a syllable of its own, unless a word follows. */
const ERHUA_BEFORE = new Set([...'這这那哪點点塊块玩會会']);
const ERHUA_NOT_BEFORE = new Set([...'子女童孫孙時时歌科']);

/** Characters printed in Taiwan with their own tone whatever follows (一, 不). */
const CITATION = { 一: 'yī', 不: 'bù' };

/** @param {PinyinModule | undefined} given */
function ready(given) {
  const pinyin = given ?? module;
  if (!pinyin) throw new Error('the pinyin library is not loaded: call loadPinyin() first');
  return pinyin;
}

/**
 * The reading of each character (code point) of `text`, read in context: `{ char, pinyin,
 * zhuyin }`, the readings '' for characters that are not Han or have no known reading. 一 and 不
 * are given their own tone, as Taiwanese books print them; 兒 after a syllable it joins
 * (一點兒, 哪兒) is the suffix ㄦ ('r'). `pinyin` is the loaded library (`loadPinyin`); without
 * it the one already loaded is used, and an error is thrown if there is none.
 * @param {string} text
 * @param {{ pinyin?: PinyinModule }} [options]
 * @returns {Reading[]}
 */
export function readingsOf(text, { pinyin } = {}) {
  const lib = ready(pinyin);
  const chars = Array.from(String(text ?? ''));
  if (!chars.length) return [];
  // Each run of Han characters is read on its own: no word spans anything else, and the
  // library's choice of words in one run can change with Latin text elsewhere in the same
  // call (到銀行去 read yín xíng in a paragraph ending in "Latin 3 字").
  /** @type {string[]} */
  const read = new Array(chars.length).fill('');
  for (let i = 0; i < chars.length;) {
    if (!HAN.test(chars[i])) { i++; continue; }
    let end = i + 1;
    while (end < chars.length && HAN.test(chars[end])) end++;
    const run = lib.pinyin(chars.slice(i, end).join(''), { type: 'array', toneSandhi: false, traditional: true });
    for (let k = i; k < end; k++) read[k] = String(run[k - i] ?? '');
    i = end;
  }
  // one item per character: its reading, or the character itself when it has none
  const out = [];
  for (let i = 0; i < chars.length; i++) {
    const char = chars[i];
    let py = HAN.test(char) ? String(read[i] ?? '') : '';
    if (py === char || !SYLLABLE.test(py)) py = '';
    if (char in CITATION && py) py = CITATION[char];
    if ((char === '兒' || char === '儿') && py && HAN.test(chars[i - 1] ?? '')
      && (py === 'er' || (ERHUA_BEFORE.has(chars[i - 1]) && !ERHUA_NOT_BEFORE.has(chars[i + 1] ?? '')))) py = 'r';
    out.push({ char, pinyin: py, zhuyin: py ? toZhuyin(py) : '' });
  }
  return out;
}

/**
 * Every pinyin reading of a character, the commonest first ([] for one without a reading).
 * Needs the library loaded, like `readingsOf`.
 * @param {string} char
 * @param {{ pinyin?: PinyinModule }} [options]
 * @returns {string[]}
 */
export function allReadings(char, { pinyin } = {}) {
  const lib = ready(pinyin);
  const first = Array.from(String(char ?? ''))[0];
  if (!first || !HAN.test(first)) return [];
  const [list] = lib.polyphonic(first, { type: 'array' });
  return Array.isArray(list) ? list.filter(py => py && py !== first) : [];
}
