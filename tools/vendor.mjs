// Copies the front end's third-party files from node_modules into the web root, where the
// asset table and the browser tests find them. Run by the build before the assets are packed.
// Each entry: [source under node_modules, destination under src/].
import { copyFileSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildFonts } from './fonts.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');

const VENDOR = [
  // filled in by the modules that use them (ZIP reader, inflater, converter)
  // ZIP reading without workers: the ES-module core build (native DecompressionStream)
  ['@zip.js/zip.js/dist/zip-core-external.js', 'engine/vendor/zip.js'],
  // one-shot inflation (zlib and raw DEFLATE), ES-module browser build
  ['fflate/esm/browser.js', 'engine/vendor/fflate.js'],
  // Simplified-to-Traditional converter (classic script defining the global OpenCC), loaded on demand
  ['opencc-js/dist/umd/cn2t.js', 'vendor/opencc/cn2t.js'],
];

// Third-party scripts are not ours to type-check: each copy starts with a no-check pragma.
const NO_CHECK = Buffer.from('// @ts-nocheck\n');

/** Copies a file only when its bytes differ, so that unchanged builds do not repack. */
function copyIfChanged(from, to) {
  const source = readFileSync(from);
  const bytes = to.endsWith('.js') ? Buffer.concat([NO_CHECK, source]) : source;
  if (existsSync(to) && readFileSync(to).equals(bytes)) return;
  mkdirSync(dirname(to), { recursive: true });
  writeFileSync(to, bytes);
}

for (const [from, to] of VENDOR) copyIfChanged(join(ROOT, 'node_modules', from), join(ROOT, 'src', to));
// The converter's licence: its own (MIT), then that of the dictionary data it carries (Apache-2.0).
{
  const to = join(ROOT, 'src', 'vendor', 'opencc', 'LICENSE');
  const text = ['LICENSE', 'THIRD_PARTY_LICENSES.md'].map(f => readFileSync(join(ROOT, 'node_modules', 'opencc-js', f), 'utf8')).join('\n\n');
  if (!existsSync(to) || readFileSync(to, 'utf8') !== text) writeFileSync(to, text);
}
// the built-in typefaces: font slices, their style sheet and licences (src/fonts/)
await buildFonts();
export { copyIfChanged, copyFileSync };
