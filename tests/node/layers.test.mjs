// The front end's layers as the tree shows them: every module of src/ imports only from its own
// layer or those below it, screens never import another screen, and no modules import each
// other in a circle. Reads the import statements (static and dynamic) of every module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname, relative, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');

/** The layers, lowest first; a module may import from its own layer and those before it. */
const LAYERS = ['engine', 'formats', 'library', 'reading', 'screens', 'app'];

/** Generated and third-party code, which is not part of the layering. */
const OUTSIDE = /(^|\/)vendor\/|^fonts\/|^sample\//;

/** The layer of a module path relative to src/ (app.js and the entry boot.js are the top; vendored code has none). */
function layerOf(path) {
  if (path === 'app.js' || path === 'boot.js') return 'app';
  const top = path.split('/')[0];
  return LAYERS.includes(top) ? top : null;
}

/** The screen a module belongs to (its folder under screens/), or null for shared screen code. */
function screenOf(path) {
  const parts = path.split('/');
  return parts[0] === 'screens' && parts.length > 2 ? parts[1] : null;
}

/** Every .js module under src/, as paths relative to it. */
function modules(dir = SRC) {
  return readdirSync(dir, { withFileTypes: true }).flatMap(e => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return modules(p);
    return e.name.endsWith('.js') ? [relative(SRC, p)] : [];
  }).filter(p => !OUTSIDE.test(p));
}

/**
 * The src/-relative targets of a module's relative imports (static, re-exports, dynamic and the
 * type imports of its comments), other than itself.
 */
function importsOf(path) {
  const text = readFileSync(join(SRC, path), 'utf8');
  const specs = [
    ...text.matchAll(/^\s*(?:import|export)\s[^;]*?\sfrom\s*['"]([^'"]+)['"]/gm),
    ...text.matchAll(/^\s*import\s*['"]([^'"]+)['"]/gm),
    ...text.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g),
  ].map(m => m[1]);
  return specs.filter(s => s.startsWith('.')).map(s => normalize(join(dirname(path), s))).filter(t => t !== path);
}

const all = modules();
const graph = new Map(all.map(p => [p, importsOf(p)]));

test('every module belongs to a layer', () => {
  assert.deepEqual(all.filter(p => !layerOf(p)), []);
});

test('imports point down the layers, and no screen imports another', () => {
  const wrong = [];
  for (const [from, targets] of graph) {
    for (const to of targets) {
      if (OUTSIDE.test(to)) continue;
      const a = LAYERS.indexOf(layerOf(from)), b = LAYERS.indexOf(layerOf(to));
      if (b < 0) wrong.push(`${from} -> ${to} (no layer)`);
      else if (b > a) wrong.push(`${from} -> ${to} (up from ${layerOf(from)} to ${layerOf(to)})`);
      else if (screenOf(from) && screenOf(to) && screenOf(from) !== screenOf(to)) wrong.push(`${from} -> ${to} (screen to screen)`);
      else if (!screenOf(from) && screenOf(to) && layerOf(from) === 'screens') wrong.push(`${from} -> ${to} (shared screen code into a screen)`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('no modules import each other in a circle', () => {
  const circles = [];
  const state = new Map();
  const visit = (node, trail) => {
    state.set(node, 'open');
    for (const next of graph.get(node) ?? []) {
      if (!graph.has(next)) continue;
      if (state.get(next) === 'open') circles.push([...trail.slice(trail.indexOf(next)), next].join(' -> '));
      else if (!state.has(next)) visit(next, [...trail, next]);
    }
    state.set(node, 'done');
  };
  for (const node of graph.keys()) if (!state.has(node)) visit(node, [node]);
  assert.deepEqual(circles, []);
});

test('a module over 800 lines says in its opening comment why it is one unit', () => {
  const long = all.filter(p => readFileSync(join(SRC, p), 'utf8').split('\n').length > 800)
    .filter(p => !/one unit/i.test(readFileSync(join(SRC, p), 'utf8').split('\n').slice(0, 30).join('\n')));
  assert.deepEqual(long, []);
});
