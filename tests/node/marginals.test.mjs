import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cnNum } from '../../src/reading/marginals.js';

test('cnNum writes page numbers in Chinese numerals', () => {
  const cases = [
    [1, '一'], [9, '九'], [10, '十'], [11, '十一'], [19, '十九'], [20, '二十'], [21, '二十一'],
    [99, '九十九'], [100, '一〇〇'], [105, '一〇五'], [110, '一一〇'], [123, '一二三'], [1000, '一〇〇〇'],
    [0, ''], [-3, ''], [NaN, ''], [2.5, ''],
  ];
  for (const [n, text] of cases) assert.equal(cnNum(n), text, `cnNum(${n})`);
});
