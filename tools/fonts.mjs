// Builds the two built-in typefaces into the web root: copies the WOFF2 slices that the font
// packages already cut by Unicode range into src/fonts/, writes src/fonts/fonts.css with one
// @font-face per slice under this program's family names, and copies the licence texts.
//   "Velmora Kai":   LXGW WenKai TC regular (400)  ->  kai-400-{n}.woff2
//   "Velmora Serif": Noto Serif TC bold (700)      ->  serif-700-{n}.woff2
// Slices the package numbers keep a number; the package's named slices (Latin, Cyrillic, ...)
// get "x" and eight hexadecimal digits of their content hash.
//
// The Traditional faces lack many Simplified characters (这, 说, 们 ... in the serif face), which
// a browser would otherwise draw in some lighter system face. Each family therefore gets a
// companion of the same design and weight from the Simplified edition of its typeface, cut down
// to the code points the family's Traditional slices do not hold, one companion slice per slice
// of the Simplified package that has any (kai-400-sc-{n}.woff2, serif-700-sc-{n}.woff2). Their
// unicode-ranges list only those code points, so a Traditional page never fetches one.
// The cut takes about a minute; its result is kept in node_modules/.cache/velmora-fonts/ under a
// key of its inputs, so later builds only copy it.
//
// The Kai package's slices carry Apple's layout tables (morx and its companions) beside the
// OpenType ones. A shaper that lays out vertical text as horizontal runs, as WebKit does, then
// takes morx, which has no vertical forms, and draws 「」（）《》 in their horizontal shapes
// even with the `vert` feature asked for. The slices are written again without those tables
// (OpenType's GSUB holds the same substitutions); that takes another minute and is cached too.
// Run from tools/vendor.mjs during the build, or alone: node tools/fonts.mjs
import { readFileSync, writeFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as hb from 'harfbuzzjs';
import fontverter from 'fontverter';
import subsetFont from 'subset-font';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const NODE_MODULES = join(ROOT, 'node_modules');
const OUT = join(ROOT, 'src', 'fonts');
const CACHE = join(NODE_MODULES, '.cache', 'velmora-fonts');
/** Raise when the companion cut changes, so that cached cuts are made again. */
const CUT_VERSION = 1;

/**
 * The faces: package style sheet, our family name, weight and slice prefix, and the Simplified
 * companion's package style sheet and slice prefix.
 */
export const FACES = [
  {
    css: 'lxgw-wenkai-tc-webfont/lxgwwenkaitc-regular.css', family: 'Velmora Kai', weight: 400, prefix: 'kai-400-', renumber: true,
    dropTables: ['morx', 'feat', 'prop', 'bsln'],
    companion: { css: 'lxgw-wenkai-webfont/lxgwwenkai-regular.css', prefix: 'kai-400-sc-' },
  },
  {
    css: '@fontsource/noto-serif-tc/700.css', family: 'Velmora Serif', weight: 700, prefix: 'serif-700-', renumber: false,
    companion: { css: '@fontsource/noto-serif-sc/700.css', prefix: 'serif-700-sc-' },
  },
];

/**
 * Licence texts: [sources under node_modules, name under src/fonts/]. The Simplified editions
 * carry the same texts as the Traditional ones; a source that differs stops the build, so that a
 * changed licence is not dropped silently.
 */
export const LICENCES = [
  [['@fontsource/noto-serif-tc/LICENSE', '@fontsource/noto-serif-sc/LICENSE'], 'OFL.txt'],
  [['lxgw-wenkai-tc-webfont/OFL.txt', 'lxgw-wenkai-webfont/OFL.txt'], 'OFL-LXGW.txt'],
];

/**
 * The @font-face rules of a package style sheet: each rule's WOFF2 file (absolute path) and
 * its unicode-range.
 * @param {string} cssPath
 * @returns {{ file: string, range: string }[]}
 */
export function parseFaces(cssPath) {
  const css = readFileSync(cssPath, 'utf8');
  const faces = [];
  for (const [, block] of css.matchAll(/@font-face\s*{([^}]*)}/g)) {
    const url = /url\(\s*['"]?([^'")]+\.woff2)['"]?\s*\)\s*format\(\s*['"]woff2['"]\s*\)/.exec(block);
    const range = /unicode-range\s*:\s*([^;]+?)\s*(?:;|$)/.exec(block);
    if (!url || !range) throw new Error(`${cssPath}: @font-face without a WOFF2 source or unicode-range`);
    faces.push({ file: resolve(dirname(cssPath), url[1]), range: range[1].split(',').map(s => s.trim()).filter(Boolean).join(', ') });
  }
  if (!faces.length) throw new Error(`${cssPath}: no @font-face rules`);
  return faces;
}

/**
 * The code points of a unicode-range value ("U+4e00-4e0f, U+20ac").
 * @param {string} range
 * @returns {number[]}
 */
export function rangePoints(range) {
  const points = [];
  for (const part of range.split(',')) {
    const m = /^\s*U\+([0-9a-f]+)(?:-([0-9a-f]+))?\s*$/i.exec(part);
    if (!m) throw new Error(`bad unicode-range part "${part}"`);
    const from = parseInt(m[1], 16), to = parseInt(m[2] ?? m[1], 16);
    for (let p = from; p <= to; p++) points.push(p);
  }
  return points;
}

/**
 * A unicode-range value listing exactly the given code points, runs joined.
 * @param {Iterable<number>} points
 * @returns {string}
 */
export function pointsRange(points) {
  const sorted = [...new Set(points)].sort((a, b) => a - b);
  const parts = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    const hex = (/** @type {number} */ p) => p.toString(16);
    parts.push(j > i ? `U+${hex(sorted[i])}-${hex(sorted[j])}` : `U+${hex(sorted[i])}`);
    i = j + 1;
  }
  return parts.join(', ');
}

/**
 * The code points a font file has glyphs for (its character map).
 * @param {Uint8Array} bytes WOFF2, WOFF or OpenType
 * @returns {Promise<number[]>}
 */
export async function fontPoints(bytes) {
  const sfnt = await fontverter.convert(Buffer.from(bytes), 'truetype');
  return [...new hb.Face(new hb.Blob(sfnt)).collectUnicodes()];
}

/**
 * The code points a set of slices draws: of each slice, those both in its character map and in
 * its unicode-range (the browser uses a slice for nothing else).
 * @param {{ file: string, range: string }[]} slices
 * @returns {Promise<Set<number>>}
 */
export async function slicesPoints(slices) {
  const drawn = new Set();
  for (const s of slices) {
    const declared = new Set(rangePoints(s.range));
    for (const p of await fontPoints(readFileSync(s.file))) if (declared.has(p)) drawn.add(p);
  }
  return drawn;
}

/**
 * Cuts a family's Simplified companion: for each slice of the companion package, the code points
 * it draws that the Traditional slices do not, as a WOFF2 subset of that slice.
 * @param {{ file: string, range: string }[]} traditional
 * @param {{ file: string, range: string }[]} simplified
 * @returns {Promise<{ bytes: Uint8Array, points: number[] }[]>}
 */
export async function cutCompanion(traditional, simplified) {
  const have = await slicesPoints(traditional);
  const cut = [];
  for (const s of simplified) {
    const points = [...await slicesPoints([s])].filter(p => !have.has(p)).sort((a, b) => a - b);
    if (!points.length) continue;
    const bytes = await subsetFont(readFileSync(s.file), String.fromCodePoint(...points), { targetFormat: 'woff2' });
    cut.push({ bytes, points });
  }
  return cut;
}

/**
 * An OpenType font without the named tables: the table directory written again, every kept table
 * at a 4-byte boundary with its checksum, and the whole font's checksum adjustment in head.
 * @param {Uint8Array} font an OpenType (sfnt) font
 * @param {string[]} drop table tags
 * @returns {Buffer}
 */
export function withoutTables(font, drop) {
  const src = Buffer.from(font.buffer, font.byteOffset, font.byteLength);
  const count = src.readUInt16BE(4);
  const tables = [];
  for (let i = 0; i < count; i++) {
    const at = 12 + i * 16;
    const tag = src.toString('latin1', at, at + 4);
    if (!drop.includes(tag)) tables.push({ tag, data: src.subarray(src.readUInt32BE(at + 8), src.readUInt32BE(at + 8) + src.readUInt32BE(at + 12)) });
  }
  const pad = n => (n + 3) & ~3;
  const header = 12 + tables.length * 16;
  const out = Buffer.alloc(header + tables.reduce((sum, t) => sum + pad(t.data.length), 0));
  const checksum = (buf, from, length) => {
    let sum = 0;
    for (let i = from; i < from + pad(length); i += 4) sum = (sum + buf.readUInt32BE(i)) >>> 0;
    return sum;
  };
  const entrySelector = Math.floor(Math.log2(tables.length));
  out.writeUInt32BE(src.readUInt32BE(0), 0);
  out.writeUInt16BE(tables.length, 4);
  out.writeUInt16BE(16 * 2 ** entrySelector, 6);
  out.writeUInt16BE(entrySelector, 8);
  out.writeUInt16BE(tables.length * 16 - 16 * 2 ** entrySelector, 10);
  let offset = header, headAt = -1;
  tables.forEach((t, i) => {
    t.data.copy(out, offset);
    if (t.tag === 'head') { headAt = offset; out.writeUInt32BE(0, offset + 8); }
    const at = 12 + i * 16;
    out.write(t.tag, at, 'latin1');
    out.writeUInt32BE(checksum(out, offset, t.data.length), at + 4);
    out.writeUInt32BE(offset, at + 8);
    out.writeUInt32BE(t.data.length, at + 12);
    offset += pad(t.data.length);
  });
  if (headAt >= 0) out.writeUInt32BE((0xB1B0AFBA - checksum(out, 0, out.length)) >>> 0, headAt + 8);
  return out;
}

/**
 * A family's own slices, each as it goes into the web root: the package's file, or for a face
 * that drops tables the file written again without them (cut once, then taken from the cache).
 * @param {typeof FACES[number]} face
 * @param {{ file: string }[]} slices
 * @returns {Promise<Map<string, Buffer>>} bytes by package file
 */
async function ownSlices(face, slices) {
  const bytes = new Map(slices.map(s => [s.file, readFileSync(s.file)]));
  if (!face.dropTables) return bytes;
  const key = createHash('sha1').update(JSON.stringify({
    drop: face.dropTables,
    package: packageVersion(face.css),
    sheet: createHash('sha1').update(readFileSync(join(NODE_MODULES, face.css))).digest('hex'),
    tool: JSON.parse(readFileSync(join(NODE_MODULES, 'fontverter', 'package.json'), 'utf8')).version,
  })).digest('hex');
  const dir = join(CACHE, face.prefix.replace(/-$/, ''));
  const manifestPath = join(dir, 'manifest.json');
  const cached = file => join(dir, createHash('sha1').update(file).digest('hex').slice(0, 16) + '.woff2');
  if (existsSync(manifestPath) && JSON.parse(readFileSync(manifestPath, 'utf8')).key === key
      && slices.every(s => existsSync(cached(s.file)))) {
    for (const s of slices) bytes.set(s.file, readFileSync(cached(s.file)));
    return bytes;
  }
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  for (const s of slices) {
    const sfnt = await fontverter.convert(/** @type {Buffer} */ (bytes.get(s.file)), 'truetype');
    const woff2 = Buffer.from(await fontverter.convert(withoutTables(sfnt, face.dropTables), 'woff2'));
    writeFileSync(cached(s.file), woff2);
    bytes.set(s.file, woff2);
  }
  writeFileSync(manifestPath, JSON.stringify({ key }));
  return bytes;
}

/** Numbered slices in ascending order, then the named ones, as the package's style sheet has them. */
function sliceOrder(slices) {
  return [...slices.filter(s => s.number !== null).sort((a, b) => a.number - b.number), ...slices.filter(s => s.number === null)];
}

/**
 * A family's companion slices as { name, range, bytes }, cut or taken from the cache.
 * @param {typeof FACES[number]} face
 * @param {{ file: string, range: string }[]} traditional
 */
async function companionSlices(face, traditional) {
  const cssPath = join(NODE_MODULES, face.companion.css);
  const simplified = sliceOrder(parseFaces(cssPath).map(s => ({ ...s, number: sliceNumber(s.file) })));
  const key = createHash('sha1').update(JSON.stringify({
    CUT_VERSION,
    packages: [face.css, face.companion.css].map(css => packageVersion(css)),
    sheets: [readFileSync(join(NODE_MODULES, face.css)), readFileSync(cssPath)].map(b => createHash('sha1').update(b).digest('hex')),
    tools: ['harfbuzzjs', 'subset-font', 'fontverter'].map(p => JSON.parse(readFileSync(join(NODE_MODULES, p, 'package.json'), 'utf8')).version),
  })).digest('hex');
  const dir = join(CACHE, face.companion.prefix.replace(/-$/, ''));
  const manifestPath = join(dir, 'manifest.json');
  if (existsSync(manifestPath)) {
    const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
    if (manifest.key === key && manifest.slices.every(s => existsSync(join(dir, s.name)))) {
      return manifest.slices.map(s => ({ ...s, bytes: readFileSync(join(dir, s.name)) }));
    }
  }
  const slices = (await cutCompanion(traditional, simplified))
    .map(({ bytes, points }, i) => ({ name: `${face.companion.prefix}${i}.woff2`, range: pointsRange(points), bytes: Buffer.from(bytes) }));
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  for (const s of slices) writeFileSync(join(dir, s.name), s.bytes);
  writeFileSync(manifestPath, JSON.stringify({ key, slices: slices.map(({ name, range }) => ({ name, range })) }));
  return slices;
}

/** The version of the package a path under node_modules belongs to. */
function packageVersion(path) {
  const parts = path.split('/');
  const name = parts[0].startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
  return `${name}@${JSON.parse(readFileSync(join(NODE_MODULES, name, 'package.json'), 'utf8')).version}`;
}

/** The number a package gives a slice in its file name, or null for a named slice. */
function sliceNumber(file) {
  const m = /[-_](\d+)(?:-\d+-normal)?\.woff2$/.exec(file) || /subset-(\d+)\.woff2$/.exec(file);
  return m ? Number(m[1]) : null;
}

/** The space character, which gets a slice of its own in each family. */
const SPACE = 0x20;

/** Writes a file only when its bytes differ, so unchanged builds do not repack the assets. */
function writeIfChanged(to, bytes) {
  if (existsSync(to) && readFileSync(to).equals(bytes)) return;
  writeFileSync(to, bytes);
}

/**
 * Copies the slices, cuts the companions and writes fonts.css and the licences.
 * @returns {Promise<{ rules: number, files: number, companions: number }>}
 */
export async function buildFonts() {
  mkdirSync(OUT, { recursive: true });
  const rules = ['/* Built-in typefaces, cut by Unicode range; generated by tools/fonts.mjs. */'];
  let files = 0, companions = 0;
  const rule = (face, name, range) => `@font-face {
  font-family: "${face.family}";
  font-style: normal;
  font-weight: ${face.weight};
  font-display: block;
  src: url(${name}) format('woff2');
  unicode-range: ${range};
}`;
  for (const face of FACES) {
    const slices = parseFaces(join(NODE_MODULES, face.css)).map(s => ({ ...s, number: sliceNumber(s.file), name: '' }));
    // Numbered slices in ascending order; the Kai package starts its numbers above 0 with gaps,
    // so its slices are numbered again from 0.
    const ordered = sliceOrder(slices);
    for (const [i, s] of ordered.filter(s => s.number !== null).entries()) s.name = `${face.prefix}${face.renumber ? i : s.number}.woff2`;
    for (const s of ordered.filter(s => s.number === null)) {
      const hash = createHash('sha1').update(readFileSync(s.file)).digest('hex').slice(0, 8);
      s.name = `${face.prefix}x${hash}.woff2`;
    }
    // WebKit fetches the slice holding the space for a face's metrics even when no space is on
    // screen: the space gets a tiny slice of its own (cut from the last slice naming it, the one
    // the browser would have used) instead of pulling in a whole Latin slice.
    let spaceSource = null;
    const own = await ownSlices(face, ordered);
    for (const s of ordered) {
      writeIfChanged(join(OUT, s.name), /** @type {Buffer} */ (own.get(s.file)));
      files++;
      const points = rangePoints(s.range);
      if (points.includes(SPACE)) spaceSource = s;
      rules.push(rule(face, s.name, points.includes(SPACE) ? pointsRange(points.filter(p => p !== SPACE)) : s.range));
    }
    if (spaceSource) {
      const name = `${face.prefix}space.woff2`;
      // with one drawn glyph beside the space: a font whose glyphs are all empty has a zero-length
      // glyf table, which Chromium's font sanitiser rejects
      writeIfChanged(join(OUT, name), Buffer.from(await subsetFont(/** @type {Buffer} */ (own.get(spaceSource.file)), ' 0', { targetFormat: 'woff2' })));
      files++;
      rules.push(rule(face, name, 'U+20'));
    }
    // The companion's rules come after the family's own: where a Traditional slice's range names
    // a character its font lacks, the browser reaches the companion first.
    for (const s of await companionSlices(face, slices)) {
      writeIfChanged(join(OUT, s.name), s.bytes);
      files++;
      companions++;
      rules.push(rule(face, s.name, s.range));
    }
  }
  writeIfChanged(join(OUT, 'fonts.css'), Buffer.from(rules.join('\n') + '\n'));
  for (const [sources, to] of LICENCES) {
    const [text, ...others] = sources.map(from => readFileSync(join(NODE_MODULES, from)));
    const differs = others.findIndex(t => !t.equals(text));
    if (differs >= 0) throw new Error(`${sources[differs + 1]} differs from ${sources[0]}: copy it beside the slices under a name of its own`);
    writeIfChanged(join(OUT, to), text);
  }
  return { rules: rules.length - 1, files, companions };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const { rules, companions } = await buildFonts();
  console.log(`fonts: ${rules} slices written to src/fonts/ (${companions} Simplified companions)`);
}
