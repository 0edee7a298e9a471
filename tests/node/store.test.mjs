// The bookstore's pure rules, with the shipped site origin: the word-count text, the download
// link test and the file name taken from Content-Disposition.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wordsText, DL_RE, dispositionName, CATALOG_URL, DL_PREFIX } from '../../src/screens/store/store.js';

test('word counts in units of ten thousand, rounded to the nearest thousand words', () => {
  const cases = [[123456, '・約 12.3 萬字'], [120000, '・約 12 萬字'], [123500, '・約 12.4 萬字'], [123499, '・約 12.3 萬字'],
    [950, '・約 0.1 萬字'], [0, '・約 0 萬字'], [undefined, ''], ['120000', ''], [NaN, '']];
  for (const [words, text] of cases) assert.equal(wordsText(words), text, String(words));
});

test('download links: the site over HTTPS, /velmora/dl/ or /velmora/store/, a plain path', () => {
  assert.equal(CATALOG_URL, 'https://korvanex.net/velmora/store/books.json');
  assert.equal(DL_PREFIX, 'https://korvanex.net/velmora/dl/…');
  const accepted = ['https://korvanex.net/velmora/dl/abc', 'https://korvanex.net/velmora/store/a_b-c.d/e',
    'https://korvanex.net/velmora/dl/A1/b2.epub'];
  const refused = ['http://korvanex.net/velmora/dl/abc', 'https://evil.com/velmora/dl/abc',
    'https://korvanex.net.evil.com/velmora/dl/abc', 'https://korvanex.net:443/velmora/dl/abc',
    'https://user@korvanex.net/velmora/dl/abc', 'https://korvanex.net/velmora/dl/a b', 'https://korvanex.net/velmora/dl/',
    'https://korvanex.net/velmora/other/abc', 'https://korvanex.net/velmora/dl/%2e%2e', 'https://korvanexxnet/velmora/dl/abc',
    'HTTPS://korvanex.net/velmora/dl/abc', 'https://korvanex.net/velmora/dl/abc?book=x', ' https://korvanex.net/velmora/dl/abc'];
  for (const link of accepted) assert.ok(DL_RE.test(link), link);
  for (const link of refused) assert.ok(!DL_RE.test(link), link);
});

test('the file name of a Content-Disposition filename* parameter', () => {
  const cases = [
    ["attachment; filename*=UTF-8''%E9%96%92%E8%A9%B1.epub", '閒話.epub'],
    ["attachment; FILENAME*=utf-8''a%20b.epub; size=3", 'a b.epub'],
    ['attachment; filename="plain.epub"', null],
    ["attachment; filename*=UTF-8''%E9%96", null],
    ["attachment; filename*=UTF-8''..%2F..%2Fetc%2Fbook.epub", 'book.epub'],
    ["attachment; filename*=UTF-8''a%0Ab.epub", 'ab.epub'],
    ["attachment; filename*=UTF-8''..", null],
    [null, null],
  ];
  for (const [header, name] of cases) assert.equal(dispositionName(header), name, String(header));
});
