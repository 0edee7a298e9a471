// The font build: every slice the packages cut becomes one @font-face of our two families,
// pointing at a file that exists, with the loading behaviour the reader relies on; each family's
// Simplified companion fills in exactly what its Traditional slices lack.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildFonts, FACES, parseFaces, rangePoints, pointsRange, fontPoints, slicesPoints } from '../../tools/fonts.mjs';

const ROOT = join(import.meta.dirname, '..', '..');
const FONTS = join(ROOT, 'src', 'fonts');

/** The rules of the built fonts.css as { family, file, range, block }. */
function sheetRules() {
  const css = readFileSync(join(FONTS, 'fonts.css'), 'utf8');
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, block]) => ({
    block,
    family: /font-family: "([^"]+)"/.exec(block)[1],
    file: /src: url\(([^)]+)\) format\('woff2'\)/.exec(block)[1],
    range: /unicode-range: ([^;]+);/.exec(block)[1],
  }));
}

test('fonts.css declares one block-display face per copied slice', async () => {
  const { rules, files, companions } = await buildFonts();
  const css = readFileSync(join(FONTS, 'fonts.css'), 'utf8');
  const blocks = sheetRules();
  assert.equal(blocks.length, rules);
  assert.equal(files, rules);
  // nothing but a leading comment besides the rules
  assert.equal(css.replace(/@font-face\s*{[^}]*}/g, '').replace(/\/\*[^*]*\*\//, '').trim(), '');

  const expected = FACES.map(f => parseFaces(join(ROOT, 'node_modules', f.css)).length);
  const byFamily = { 'Velmora Kai': [], 'Velmora Serif': [] };
  for (const { block: b, family, file } of blocks) {
    byFamily[family].push(file);
    assert.match(b, /font-style: normal;/);
    assert.match(b, /font-display: block;/);
    assert.match(b, /unicode-range: U\+[0-9a-fA-F]/);
    assert.match(b, family === 'Velmora Kai' ? /font-weight: 400;/ : /font-weight: 700;/);
    assert.match(file, family === 'Velmora Kai' ? /^kai-400-(\d+|x[0-9a-f]{8}|sc-\d+|space)\.woff2$/ : /^serif-700-(\d+|x[0-9a-f]{8}|sc-\d+|space)\.woff2$/);
    assert.ok(existsSync(join(FONTS, file)), file);
    assert.equal(readFileSync(join(FONTS, file)).subarray(0, 4).toString('latin1'), 'wOF2', file);
  }
  const own = family => byFamily[family].filter(f => !f.includes('-sc-') && !f.endsWith('-space.woff2')).length;
  // the space has a slice of its own in each family, and only there
  const spaceRules = blocks.filter(b => /(^|[ ,])U\+20([,;]|$)/.test(b.range.trim()) || b.range.trim() === 'U+20');
  assert.deepEqual(spaceRules.map(b => b.file).sort(), ['kai-400-space.woff2', 'serif-700-space.woff2']);
  assert.deepEqual([own('Velmora Kai'), own('Velmora Serif')], expected);
  assert.equal(blocks.filter(b => b.file.includes('-sc-')).length, companions);
  assert.equal(new Set(blocks.map(b => b.file)).size, blocks.length, 'file names are unique');
  assert.ok(byFamily['Velmora Kai'].includes('kai-400-0.woff2') && byFamily['Velmora Serif'].includes('serif-700-0.woff2'));
  for (const licence of ['OFL.txt', 'OFL-LXGW.txt']) {
    assert.match(readFileSync(join(FONTS, licence), 'utf8'), /SIL Open Font License, Version 1\.1/);
  }
});

test('unicode-range values are read and written code point for code point', () => {
  for (const [range, points] of [
    ['U+4e00-4e02, U+20ac', [0x4e00, 0x4e01, 0x4e02, 0x20ac]],
    ['U+41', [0x41]],
    ['U+1f300-1f301, U+20000', [0x1f300, 0x1f301, 0x20000]],
  ]) {
    assert.deepEqual(rangePoints(range), points);
    assert.deepEqual(rangePoints(pointsRange(points)).sort(), [...points].sort());
  }
  assert.equal(pointsRange([0x4e02, 0x20ac, 0x4e00, 0x4e01, 0x4e01]), 'U+20ac, U+4e00-4e02');
  assert.throws(() => rangePoints('U+4e00-4e02, latin'), /bad unicode-range/);
});

test('each family draws every Simplified character, its companion only what the Traditional slices lack', async () => {
  await buildFonts();
  const rules = sheetRules();
  for (const face of FACES) {
    const traditional = await slicesPoints(parseFaces(join(ROOT, 'node_modules', face.css)));
    const simplified = await slicesPoints(parseFaces(join(ROOT, 'node_modules', face.companion.css)));
    const companions = rules.filter(r => r.family === face.family && r.file.startsWith(face.companion.prefix));
    assert.ok(companions.length > 0, face.family);
    const filled = new Set();
    for (const c of companions) {
      const declared = rangePoints(c.range);
      const overlap = declared.filter(p => traditional.has(p));
      assert.deepEqual(overlap, [], `${c.file} repeats code points the Traditional slices hold`);
      // the slice file draws every code point it declares
      const held = new Set(await fontPoints(readFileSync(join(FONTS, c.file))));
      assert.deepEqual(declared.filter(p => !held.has(p)), [], `${c.file} lacks code points it declares`);
      for (const p of declared) filled.add(p);
    }
    const missing = [...simplified].filter(p => !traditional.has(p) && !filled.has(p));
    assert.deepEqual(missing, [], `${face.family}: Simplified characters drawn by neither face`);
  }
  // The characters that showed the patchwork: the serif's Traditional slices lack them.
  const serif = rules.filter(r => r.family === 'Velmora Serif' && r.file.includes('-sc-'));
  for (const ch of '这说们贵贱题') {
    assert.ok(serif.some(r => rangePoints(r.range).includes(ch.codePointAt(0))), `${ch} has no Serif companion`);
  }
});
