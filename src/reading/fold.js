// The folding tables of book search: the converter's own Simplified-to-Traditional tables with
// Taiwanese phrases, so that 软件 and 軟體 fold to one form. The tables are loaded on first need,
// as for the conversion; the tries are built here, in slices.
import { loadOpenCC } from './convert.js';
import { nextTask } from '../engine/search.js';

/** Time entries may be added to a trie in one task before the page gets a turn, in ms. */
const SLICE_MS = 5;
/** Entries added between looks at the clock. */
const CHECK_EVERY = 128;

/** @type {import('../engine/search.js').Folding | null} */
let tables = null;
/** @type {Promise<import('../engine/search.js').Folding> | null} */
let loading = null;

/**
 * Builds one trie from a dictionary group, as the converter does (the first dictionary of the
 * group wins over later ones, so the later are added first), but in slices, so that building
 * the tables never holds the page for long.
 * @param {any} OpenCC @param {Array<string | Array<[string, string]>>} group
 */
async function buildTrie(OpenCC, group) {
  const trie = new OpenCC.Trie();
  let started = performance.now();
  for (const dict of [...group].reverse()) {
    const entries = typeof dict === 'string' ? dict.split('|') : dict;
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i];
      const [from, to] = typeof entry === 'string' ? entry.split(' ') : entry;
      if (from && typeof to === 'string') trie.addWord(from, to);
      if (i % CHECK_EVERY === 0 && performance.now() - started > SLICE_MS) {
        await nextTask();
        started = performance.now();
      }
    }
  }
  return trie;
}

/**
 * The folding of book search, as the converter's Simplified-to-Taiwanese configuration does it
 * (normalisation, then the text cut into phrases, each converted through the phrase and
 * character tables and then the Taiwanese phrases and variants), loaded and built once per
 * page. Rejects when the converter's tables cannot be loaded; a later call tries again.
 * @returns {Promise<import('../engine/search.js').Folding>}
 */
export function loadFoldTables() {
  if (tables) return Promise.resolve(tables);
  loading ??= (async () => {
    const OpenCC = await loadOpenCC();
    const config = OpenCC.Locale.configs.s2twp;
    const normalize = [];
    for (const group of config.normalizationChain) normalize.push(await buildTrie(OpenCC, group));
    const segment = await buildTrie(OpenCC, config.segmentation);
    const convert = [];
    for (const group of config.conversionChain) convert.push(await buildTrie(OpenCC, group));
    tables = { normalize, segment, convert };
    return tables;
  })().finally(() => { loading = null; });
  return loading;
}
