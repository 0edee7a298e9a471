// The Markdown export of a book's notes, its file name, and positions carried between a section
// as the book has it and as shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notesMarkdown, exportFileName, inReadingOrder } from '../../src/reading/annotations.js';
import { carryOffset } from '../../src/reading/anchors.js';

const h = (cfi, text, extra = {}) => ({ kind: 'highlight', cfi, text, note: '', color: 'yellow', createdAt: 1, ...extra });
const b = (cfi, extra = {}) => ({ kind: 'bookmark', cfi, text: '', createdAt: 1, ...extra });

// Three chapters, given out of order; one chapter holds a highlight, a note and a bookmark.
const THREE = [
  h('epubcfi(/6/6!/4/2/1:5)', '第三章的句子', { chapter: '第三章', fraction: 0.9 }),
  h('epubcfi(/6/2!/4/4,/1:0,/1:4)', '春水碧於天', { chapter: '第一章', fraction: 0.1, note: '好句' }),
  b('epubcfi(/6/4!/4/10/1:0)', { chapter: '第二章', fraction: 0.55 }),
  h('epubcfi(/6/4!/4/2/1:3)', '畫船聽雨眠', { chapter: '第二章', fraction: 0.5, color: 'red' }),
];

const CASES = [
  {
    name: 'three chapters in reading order with notes, bookmarks and positions',
    book: { title: '長篇測試', author: '某甲' },
    list: THREE,
    md: [
      '# 長篇測試', '', '作者：某甲', '',
      '## 第一章', '', '- 「春水碧於天」（位置 10%）', '  筆記：好句', '',
      '## 第二章', '', '- 「畫船聽雨眠」（位置 50%）', '- 書籤（位置 55%）', '',
      '## 第三章', '', '- 「第三章的句子」（位置 90%）', '',
    ].join('\n'),
  },
  {
    name: 'no author, nothing noted',
    book: { title: '空書', author: '' },
    list: [],
    md: '# 空書\n\n（這本書還沒有畫線、筆記或書籤。）\n',
  },
  {
    name: 'markup characters and line starts are escaped; lines of a long quote and note continue the item',
    book: { title: 'a*b_c', author: '<x>' },
    list: [h('epubcfi(/6/2!/4/2/1:0)', '# 不是標題\n- 不是清單', { note: '1. 不是編號\n[連結](x)', fraction: 0 })],
    md: [
      '# a\\*b\\_c', '', '作者：\\<x\\>', '',
      '## （未分章）', '', '- 「\\# 不是標題', '  \\- 不是清單」（位置 0%）', '  筆記：\\1. 不是編號', '  \\[連結\\](x)', '',
    ].join('\n'),
  },
  {
    name: 'an entry without a position, and one whose location cannot be read, last',
    book: { title: '書' },
    list: [h('not a location', '壞的'), h('epubcfi(/6/2!/4/2/1:0)', '好的', { chapter: '一' })],
    md: ['# 書', '', '## 一', '', '- 「好的」', '', '## （未分章）', '', '- 「壞的」', ''].join('\n'),
  },
];

test('the notes of a book as Markdown', async t => {
  for (const c of CASES) await t.test(c.name, () => assert.equal(notesMarkdown(c.book, c.list), c.md));
});

test('reading order: by location, then by creation time', () => {
  const same = 'epubcfi(/6/4!/4/2/1:3)';
  const list = [h(same, 'later', { createdAt: 5 }), h('epubcfi(/6/4!/4/2/1:1)', 'first'), h(same, 'earlier', { createdAt: 2 })];
  assert.deepEqual(inReadingOrder(list).map(a => a.text), ['first', 'earlier', 'later']);
});

test('the exported file name', () => {
  for (const [title, name] of [
    ['長篇測試', '長篇測試－筆記.md'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j－筆記.md'],
    ['  ..', '書－筆記.md'],
    [undefined, '書－筆記.md'],
  ]) assert.equal(exportFileName(title), name);
});

test('offsets carried between a text as the book has it and as shown', () => {
  const cases = [
    // same length: conversion and punctuation replace one code unit by one
    ['他说:你好', '他說：你好', 3, 3],
    // an ellipsis of three dots shown as two cells: places after it move back by one
    ['等等...好的', '等等……好的', 6, 5],
    ['等等...好的', '等等……好的', 2, 2],
    // a phrase converted to a longer one: the text after it moves on
    ['插上U盘就好', '插上隨身碟就好', 5, 6],
    ['插上U盘就好', '插上隨身碟就好', 4, 5],
    ['插上U盘就好', '插上隨身碟就好', 3, 3],
    // the end of the text stays the end
    ['a...', 'a……', 4, 3],
  ];
  for (const [from, to, offset, expected] of cases) assert.equal(carryOffset(from, to, offset), expected, `${from} → ${to} at ${offset}`);
});
