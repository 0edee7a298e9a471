// The look-up card's dictionary (src/reading/dictionary.js) over the parts the build cuts from
// CC-CEDICT (src/vendor/cedict/): the longest word around the character asked about, found from
// either form, read in context, with pinyin numbers written as tone marks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { lookUp, pinyinMarks } from '../../src/reading/dictionary.js';

// The page fetches the dictionary's parts from its own origin; here they are the files themselves.
const networkFetch = globalThis.fetch;
globalThis.fetch = async (url, init) => String(url).startsWith('file:')
  ? readFile(fileURLToPath(String(url))).then(bytes => new Response(bytes), () => new Response(null, { status: 404 }))
  : networkFetch(url, init);

test('the longest word covering the character, from either form and any place in the word', async () => {
  const CASES = [
    // [text, UTF-16 offset asked about, word, start, traditional, simplified]
    ['我去銀行取錢', 2, '銀行', 2, '銀行', '银行'],
    ['我去銀行取錢', 3, '銀行', 2, '銀行', '银行'],
    ['我去银行取钱', 3, '银行', 2, '銀行', '银行'],
    // the word starts six characters before the one asked about
    ['中華人民共和國成立了', 6, '中華人民共和國', 0, '中華人民共和國', '中华人民共和国'],
    // a character outside the Basic Multilingual Plane before the word shifts UTF-16 offsets
    ['𠀋銀行', 3, '銀行', 2, '銀行', '银行'],
    // a character the dictionary knows only on its own
    ['，錢，', 1, '錢', 1, '錢', '钱'],
  ];
  for (const [text, index, word, start, traditional, simplified] of CASES) {
    const found = await lookUp(text, index);
    assert.ok(found, `${text} @${index}`);
    assert.deepEqual([found.word, found.start, found.end, found.traditional, found.simplified],
      [word, start, start + word.length, traditional, simplified], `${text} @${index}`);
  }
});

test('a selected word is looked up as selected', async () => {
  const found = await lookUp('中華人民共和國成立了', 4, { length: 2 });
  assert.equal(found?.word, '共和');
  assert.ok(found.glosses.some(g => /republic/.test(g)));
});

test('nothing found: not a character, white space, outside the text, unknown to the dictionary', async () => {
  for (const [text, index] of [['abc', 1], ['今天 天氣', 2], ['銀行', 5], ['', 0], ['銀行', -1], ['𠀋', 0]]) {
    assert.equal(await lookUp(text, index), null, `${text} @${index}`);
  }
});

test('readings: the one in context first with its 注音, then the other readings of a polyphone', async () => {
  const CASES = [
    // [text, offset, first reading of the word, its 注音, readings the character must also list]
    ['我去銀行取錢', 3, 'yín háng', 'ㄧㄣˊ ㄏㄤˊ', ['háng', 'xíng']],
    ['他長大了', 1, 'zhǎng dà', 'ㄓㄤˇ ㄉㄚˋ', ['zhǎng', 'cháng']],
    ['重複一遍', 0, 'chóng fù', 'ㄔㄨㄥˊ ㄈㄨˋ', ['zhòng', 'chóng']],
    ['說一點兒', 2, 'yī diǎn r', 'ㄧ ㄉㄧㄢˇ ㄦ', ['diǎn']],
  ];
  for (const [text, index, reading, zhuyin, charReadings] of CASES) {
    const found = await lookUp(text, index);
    assert.deepEqual(found.readings[0], { pinyin: reading, zhuyin }, text);
    assert.equal(found.senses[0].pinyin.toLowerCase(), reading, `${text}: the context's sense first`);
    const all = found.char.readings.map(r => r.pinyin);
    for (const r of charReadings) assert.ok(all.includes(r), `${text}: ${all} lists ${r}`);
    assert.equal(new Set(all).size, all.length, `${text}: no reading twice`);
  }
});

test('glosses: cross references shown in one form with marked pinyin', async () => {
  const found = await lookUp('說一點兒', 2);
  assert.ok(found.glosses.includes('erhua variant of 一點[yī diǎn]'), found.glosses.join(' | '));
});

test('pinyin with tone numbers is written with tone marks', () => {
  const CASES = [
    ['yin2 hang2', 'yín háng'], ['lu:4', 'lǜ'], ['nu:3 er2', 'nǚ ér'], ['lu:e4', 'lüè'], ['gui4', 'guì'],
    ['liu2', 'liú'], ['shou1', 'shōu'], ['xiong2', 'xióng'], ['de5', 'de'], ['r5', 'r'], ['ng2', 'ńg'],
    ['m2', 'ḿ'], ['Zhong1 guo2', 'Zhōng guó'], ['san1 C', 'sān C'], ['A A zhi4', 'A A zhì'], ['xx5', 'xx'],
  ];
  for (const [numbered, marked] of CASES) assert.equal(pinyinMarks(numbered), marked, numbered);
});
