// Readings in context and their 注音 form. Uses the copies made by tools/vendor.mjs (the build).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toZhuyin, loadPinyin, readingsOf, allReadings } from '../../src/reading/zhuyin.js';

test('pinyin syllables become 注音 with Taiwanese tone marks', () => {
  const table = [
    // tones: first unmarked, neutral as a dot before the syllable
    ['mā', 'ㄇㄚ'], ['má', 'ㄇㄚˊ'], ['mǎ', 'ㄇㄚˇ'], ['mà', 'ㄇㄚˋ'], ['ma', '˙ㄇㄚ'], ['ma3', 'ㄇㄚˇ'], ['ma5', '˙ㄇㄚ'],
    // initials alone
    ['zhī', 'ㄓ'], ['chí', 'ㄔˊ'], ['shǐ', 'ㄕˇ'], ['rì', 'ㄖˋ'], ['zǐ', 'ㄗˇ'], ['cí', 'ㄘˊ'], ['sī', 'ㄙ'],
    // y and w spellings, ü written u
    ['yī', 'ㄧ'], ['wǔ', 'ㄨˇ'], ['yú', 'ㄩˊ'], ['yuè', 'ㄩㄝˋ'], ['yuán', 'ㄩㄢˊ'], ['yūn', 'ㄩㄣ'], ['yǒng', 'ㄩㄥˇ'],
    ['wēng', 'ㄨㄥ'], ['jū', 'ㄐㄩ'], ['qù', 'ㄑㄩˋ'], ['xué', 'ㄒㄩㄝˊ'], ['lǜ', 'ㄌㄩˋ'], ['nǚ', 'ㄋㄩˇ'], ['lüè', 'ㄌㄩㄝˋ'], ['lv4', 'ㄌㄩˋ'],
    // contracted finals
    ['liú', 'ㄌㄧㄡˊ'], ['guǐ', 'ㄍㄨㄟˇ'], ['lùn', 'ㄌㄨㄣˋ'], ['jūn', 'ㄐㄩㄣ'], ['dōng', 'ㄉㄨㄥ'], ['xiōng', 'ㄒㄩㄥ'],
    ['háng', 'ㄏㄤˊ'], ['zhuàng', 'ㄓㄨㄤˋ'], ['bō', 'ㄅㄛ'], ['xiǎn', 'ㄒㄧㄢˇ'],
    // er, 兒化 and the lone vowels and nasals
    ['ér', 'ㄦˊ'], ['er', '˙ㄦ'], ['r', 'ㄦ'], ['nǎr', 'ㄋㄚˇㄦ'], ['diǎnr', 'ㄉㄧㄢˇㄦ'], ['ê̄', 'ㄝ'], ['ǹg', 'ㄫˋ'], ['ēi', 'ㄟ'],
  ];
  for (const [pinyin, zhuyin] of table) assert.equal(toZhuyin(pinyin), zhuyin, pinyin);
});

test('what is not a pinyin syllable gives nothing', () => {
  for (const bad of ['', 'hello', 'xyz', 'ma7', 'mā1', 'bi ng', '字', 42, null, undefined]) {
    assert.equal(toZhuyin(/** @type {any} */ (bad)), '', String(bad));
  }
});

test('readings need the library loaded first', async () => {
  // a fresh module instance: nothing is loaded in it yet
  const fresh = await import(`../../src/reading/zhuyin.js?fresh=${Date.now()}`);
  assert.throws(() => fresh.readingsOf('字'), /loadPinyin/);
});

test('polyphones are read by the word they stand in, in Traditional and Simplified text', async () => {
  const pinyin = await loadPinyin();
  const read = text => readingsOf(text, { pinyin }).map(r => r.pinyin).join(' ');
  const table = [
    ['銀行', 'yín háng'], ['行走', 'xíng zǒu'], ['長大', 'zhǎng dà'], ['長短', 'cháng duǎn'],
    ['重要', 'zhòng yào'], ['重複', 'chóng fù'], ['了解', 'liǎo jiě'], ['好了', 'hǎo le'],
    ['的確', 'dí què'], ['目的', 'mù dì'], ['银行', 'yín háng'], ['长大', 'zhǎng dà'], ['重复', 'chóng fù'],
    // 一 and 不 keep their own tone, as Taiwanese books print them
    ['一模一樣', 'yī mú yī yàng'], ['不要', 'bù yào'],
    // neutral tones
    ['兒子', 'ér zi'], ['桌子', 'zhuō zi'], ['我的', 'wǒ de'],
    // 兒化: the suffix, not a syllable; a word of its own keeps ér
    ['一點兒', 'yī diǎn r'], ['哪兒', 'nǎ r'], ['這會兒', 'zhè huì r'], ['女兒', 'nǚ ér'],
  ];
  for (const [text, expected] of table) assert.equal(read(text), expected, text);
  // other text in the same paragraph does not change how a word is read
  const paragraph = readingsOf('第4段：他在路上等了很久，到銀行去，重要的事情重複說了一點兒。Latin 3 字。', { pinyin });
  assert.equal(paragraph.slice(14, 16).map(r => r.char + r.pinyin).join(' '), '銀yín 行háng');
  assert.deepEqual(readingsOf('銀行', { pinyin }).map(r => r.zhuyin), ['ㄧㄣˊ', 'ㄏㄤˊ']);
  assert.deepEqual(readingsOf('好了一點兒', { pinyin }).map(r => r.zhuyin), ['ㄏㄠˇ', '˙ㄌㄜ', 'ㄧ', 'ㄉㄧㄢˇ', 'ㄦ']);
});

test('characters without a reading are left bare, one entry per code point', async () => {
  await loadPinyin();
  const readings = readingsOf('A，𠀋字 3');
  assert.deepEqual(readings.map(r => r.char), ['A', '，', '𠀋', '字', ' ', '3']);
  assert.deepEqual(readings.map(r => r.zhuyin), ['', '', '', 'ㄗˋ', '', '']);
  assert.deepEqual(readingsOf(''), []);
});

test('every reading of a polyphone, the commonest first', async () => {
  await loadPinyin();
  assert.deepEqual(allReadings('行').slice(0, 2), ['xíng', 'háng']);
  assert.ok(allReadings('長').includes('zhǎng'));
  assert.deepEqual(allReadings('A'), []);
  assert.deepEqual(allReadings(''), []);
});
