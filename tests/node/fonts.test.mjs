// The font build: every slice the packages cut becomes one @font-face of our two families,
// pointing at a file that exists, with the loading behaviour the reader relies on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildFonts, FACES, parseFaces } from '../../tools/fonts.mjs';

const ROOT = join(import.meta.dirname, '..', '..');
const FONTS = join(ROOT, 'src', 'fonts');

test('fonts.css declares one block-display face per copied slice', () => {
  const { rules, files } = buildFonts();
  const css = readFileSync(join(FONTS, 'fonts.css'), 'utf8');
  const blocks = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(m => m[1]);
  assert.equal(blocks.length, rules);
  assert.equal(files, rules);
  // nothing but a leading comment besides the rules
  assert.equal(css.replace(/@font-face\s*{[^}]*}/g, '').replace(/\/\*[^*]*\*\//, '').trim(), '');

  const expected = FACES.map(f => parseFaces(join(ROOT, 'node_modules', f.css)).length);
  const byFamily = { 'Velmora Kai': [], 'Velmora Serif': [] };
  for (const b of blocks) {
    const family = /font-family: "([^"]+)"/.exec(b)[1];
    const file = /src: url\(([^)]+)\) format\('woff2'\)/.exec(b)[1];
    byFamily[family].push(file);
    assert.match(b, /font-style: normal;/);
    assert.match(b, /font-display: block;/);
    assert.match(b, /unicode-range: U\+[0-9a-fA-F]/);
    assert.match(b, family === 'Velmora Kai' ? /font-weight: 400;/ : /font-weight: 700;/);
    assert.match(file, family === 'Velmora Kai' ? /^kai-400-(\d+|x[0-9a-f]{8})\.woff2$/ : /^serif-700-(\d+|x[0-9a-f]{8})\.woff2$/);
    assert.ok(existsSync(join(FONTS, file)), file);
    assert.equal(readFileSync(join(FONTS, file)).subarray(0, 4).toString('latin1'), 'wOF2', file);
  }
  assert.deepEqual([byFamily['Velmora Kai'].length, byFamily['Velmora Serif'].length], expected);
  assert.equal(new Set(blocks.map(b => /url\(([^)]+)\)/.exec(b)[1])).size, blocks.length, 'file names are unique');
  assert.ok(byFamily['Velmora Kai'].includes('kai-400-0.woff2') && byFamily['Velmora Serif'].includes('serif-700-0.woff2'));
  for (const licence of ['OFL.txt', 'OFL-LXGW.txt']) {
    assert.match(readFileSync(join(FONTS, licence), 'utf8'), /SIL Open Font License, Version 1\.1/);
  }
});
