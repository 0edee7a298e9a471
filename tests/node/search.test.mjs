// Folding for book search: the converter's tables applied with an offset map, width, case and
// white space folded, and every hit mapped back to the exact original text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fc from 'fast-check';
import { foldText, foldQuery, findAll, excerpt, SEPARATOR } from '../../src/engine/search.js';

const OpenCC = createRequire(import.meta.url)('opencc-js/cn2t');
/** @param {string[]} group */
const trie = group => {
  const t = new OpenCC.Trie();
  t.loadDictGroup(group);
  return t;
};
// the converter's Simplified-to-Taiwanese configuration, as the page builds it (src/reading/fold.js)
const CONFIG = OpenCC.Locale.configs.s2twp;
const TABLES = {
  normalize: CONFIG.normalizationChain.map(trie),
  segment: trie(CONFIG.segmentation),
  convert: CONFIG.conversionChain.map(trie),
};
const converter = OpenCC.Converter({ from: 'cn', to: 'twp' });

/** The original text of every hit of a query. */
const hitsOf = (text, query) =>
  findAll(foldText(text, TABLES), foldQuery(query, TABLES)).map(([a, b]) => text.slice(a, b));

test('hits map back to the exact original text', () => {
  const cases = [
    { name: 'Simplified text, Traditional Taiwanese query', text: '他说这个软件很好用。', query: '軟體', hits: ['软件'] },
    { name: 'Traditional text, Simplified query', text: '這套軟體很好用。', query: '软件', hits: ['軟體'] },
    { name: 'Traditional characters against Simplified', text: '頭髮亂了，後來才梳好。', query: '头发乱', hits: ['頭髮亂'] },
    { name: 'full-width letters found by half-width', text: 'ＡＢＣ與abc', query: 'abc', hits: ['ＡＢＣ', 'abc'] },
    { name: 'half-width found by full-width, any case', text: 'Abc 與 ABC', query: 'ａｂｃ', hits: ['Abc', 'ABC'] },
    { name: 'full-width digits', text: '第１２３號', query: '123', hits: ['１２３'] },
    { name: 'after phrases that change length (主板 → 主機板, 串口 → 序列埠)', text: '主板和串口旁边的软件', query: '軟體', hits: ['软件'] },
    { name: 'a length-changing phrase itself', text: '插上U盘以后', query: '隨身碟', hits: ['U盘'] },
    { name: 'part of a phrase gives the whole source phrase', text: '新软件', query: '體', hits: ['软件'] },
    { name: 'white space runs match one space', text: 'to  be\n  or', query: 'be or', hits: ['be\n  or'] },
    { name: 'ideographic space matches a space', text: '天地　玄黃', query: '天地 玄黃', hits: ['天地　玄黃'] },
    { name: 'characters outside the BMP', text: '𠀋軟體𠀋', query: '软件𠀋', hits: ['軟體𠀋'] },
    { name: 'no hit across a block edge', text: `軟${SEPARATOR}體`, query: '軟體', hits: [] },
    { name: 'hits do not overlap', text: '哈哈哈哈哈', query: '哈哈', hits: ['哈哈', '哈哈'] },
    { name: 'an empty query finds nothing', text: '天地', query: '  ', hits: [] },
  ];
  for (const { name, text, query, hits } of cases) assert.deepEqual(hitsOf(text, query), hits, name);
});

test('the folded text is the converter\'s output where width, case and spaces do not apply', () => {
  const pieces = ['软件', '主板', '头发', '后来', '里面', '公里', '干净', '乾淨', '台湾', '著作', '这', '们', '說', '体', '于', '於', '面', '串口', '服务器', '信息', '𠀋'];
  fc.assert(fc.property(fc.array(fc.constantFrom(...pieces), { maxLength: 12 }), parts => {
    const text = parts.join('');
    assert.equal(foldText(text, TABLES).text, converter(text));
  }));
});

test('the offset map is ordered and every hit lies inside the text', () => {
  const alphabet = ['软', '件', '軟', '體', '主', '板', 'Ａ', 'a', 'B', ' ', '\n', '　', SEPARATOR, '𠀋'];
  fc.assert(fc.property(fc.array(fc.constantFrom(...alphabet), { maxLength: 40 }), fc.array(fc.constantFrom(...alphabet), { minLength: 1, maxLength: 3 }), (chars, q) => {
    const text = chars.join('');
    const folded = foldText(text, TABLES);
    assert.equal(folded.map.length, folded.text.length + 1);
    assert.equal(folded.map[folded.text.length], text.length);
    for (let i = 1; i < folded.map.length; i++) assert.ok(folded.map[i - 1] <= folded.map[i]);
    let last = 0;
    for (const [a, b] of findAll(folded, foldQuery(q.join(''), TABLES))) {
      assert.ok(a >= last && a < b && b <= text.length);
      last = b;
    }
  }));
});

test('the line of context stays within the hit\'s block', () => {
  const text = `前一段${SEPARATOR}這是一段很長的文字，其中有軟體兩個字，後面還有更多的文字在這裡一直寫下去${SEPARATOR}下一段`;
  const at = text.indexOf('軟體');
  const { pre, match, post } = excerpt(text, at, at + 2, 6);
  assert.deepEqual({ pre, match, post }, { pre: '…文字，其中有', match: '軟體', post: '兩個字，後面…' });
  const short = excerpt(text, text.indexOf('前一段'), 3, 6);
  assert.deepEqual(short, { pre: '', match: '前一段', post: '' });
});
