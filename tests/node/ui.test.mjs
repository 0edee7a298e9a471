// Display helpers that need no page: escaping, metadata flattening, percentages, the cover hash
// and the generated-cover colours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { esc, langText, pct, hash, coverHTML, COVER_COLORS } from '../../src/screens/ui.js';

test('esc replaces the four markup characters and turns null and undefined into nothing', () => {
  assert.equal(esc('<a href="x">&</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  assert.equal(esc("it's"), "it's");
  assert.equal(esc(null), '');
  assert.equal(esc(undefined), '');
  assert.equal(esc(0), '0');
});

test('langText flattens strings, lists, contributors and language maps', () => {
  const cases = [
    [undefined, ''],
    ['', ''],
    ['浮生六記', '浮生六記'],
    [['沈復', '', { name: '林語堂' }], '沈復、林語堂'],
    [{ name: { en: 'Shen Fu', 'ZH-Hant': '沈復' } }, '沈復'],
    [{ en: 'Six Records', ja: '浮生六記' }, 'Six Records'],
    [{ 'en-US': 'a', 'zh-CN': '浮生六记', 'zh-TW': '浮生六記' }, '浮生六记'],
    [{}, ''],
    [[[], ['甲', ['乙']]], '甲、乙'],
  ];
  for (const [value, expected] of cases) assert.equal(langText(value), expected, JSON.stringify(value));
});

test('pct rounds to a whole percentage and treats a missing fraction as 0', () => {
  for (const [f, text] of [[0.426, '43%'], [0.425, '43%'], [0.004, '0%'], [1, '100%'], [undefined, '0%'], [NaN, '0%']]) {
    assert.equal(pct(f), text, String(f));
  }
});

test('hash is an unsigned 32-bit value (abc → 304891) and picks the cover colours', () => {
  assert.equal(hash('abc'), 304891);
  assert.equal(hash(''), 7);
  const long = '紅樓夢'.repeat(40);
  assert.ok(hash(long) >= 0 && hash(long) < 2 ** 32 && Number.isInteger(hash(long)));
  // one step per character: a character outside the basic plane counts its first code unit only
  assert.equal(hash('𠀀'), (7 * 31 + 0xd840) >>> 0);
  assert.deepEqual(COVER_COLORS[hash('abc') % 8], ['#23262b', '#e8e4da']);
});

test('a generated cover escapes the title and uses the colour pair of its hash', () => {
  const html = coverHTML({ id: 'x', title: 'abc<i>', cover: null });
  const [bg, fg] = COVER_COLORS[hash('abc<i>') % 8];
  assert.match(html, new RegExp(`background:${bg};color:${fg}`));
  assert.match(html, /abc&lt;i&gt;/);
  assert.doesNotMatch(html, /<img/);
});
