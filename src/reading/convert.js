// Simplified-to-Traditional conversion with Taiwanese usage for displayed documents and labels.
// The converter's core and dictionaries (about 1.1 MB) are loaded only when conversion or search
// first needs them, one module per task, and the converter is built once per page.
import { settings } from './appearance.js';

/** Language tag written on the root of every converted document. */
export const CONVERTED_LANG = 'zh-Hant-TW';

const XML_NS = 'http://www.w3.org/XML/1998/namespace';

/** The converter's modules, beside this module in the web root. */
const CORE_URL = new URL('../vendor/opencc/core.js', import.meta.url).href;
const DICT_DIR = new URL('../vendor/opencc/dict/', import.meta.url).href;

/**
 * The dictionaries of Simplified to Taiwanese usage, as the converter's own configuration
 * arranges them: normalisation, the phrases that cut text into segments, then the chain of
 * conversions (phrases and characters, then Taiwanese phrases and variants).
 */
const S2TWP = {
  normalizationChain: [['CJK_Compatibility_Ideographs']],
  segmentation: ['STPhrases', 'STPhrases_GeneratedFromRegionalPhrases'],
  conversionChain: [['STPhrases', 'STPhrases_GeneratedFromRegionalPhrases', 'STCharacters'], ['TWPhrases', 'TWVariantsPhrases', 'TWVariants']],
};

/**
 * The converter's pieces: its trie, a converter builder over the Taiwanese configuration, and
 * that configuration's dictionaries.
 * @typedef {{ Trie: any, Converter: (options: { from: string, to: string }) => (text: string) => string,
 *   Locale: { configs: { s2twp: any } } }} OpenCCTables
 */

/** @type {((text: string) => string) | null} */
let converter = null;
/** @type {Promise<(text: string) => string> | null} */
let loading = null;
/** @type {OpenCCTables | null} */
let tables = null;
/** @type {Promise<OpenCCTables> | null} */
let tablesLoading = null;
/** Failed loads so far: a retry asks for fresh copies, since a failed module stays failed. */
let failures = 0;

/**
 * The converter, loaded and built on first need. Rejects when its modules cannot be loaded or
 * are not the converter's; nothing is kept then, so a later call tries again. Calls made while
 * a load is under way share it.
 * @returns {Promise<(text: string) => string>}
 */
export function loadConverter() {
  if (converter) return Promise.resolve(converter);
  if (!loading) {
    loading = (async () => {
      const { Converter } = await loadOpenCC();
      converter = Converter({ from: 'cn', to: 'twp' });
      return converter;
    })().finally(() => { loading = null; });
  }
  return loading;
}

/** @param {string} url */
function importFresh(url) {
  return import(failures ? `${url}?retry=${failures}` : url);
}

/**
 * The converter's core and dictionaries, loaded on first need without building the converter.
 * Each module is imported in a task of its own, so that parsing about a megabyte of tables
 * never holds the page for long. Rejects like `loadConverter`; a later call tries again.
 * @returns {Promise<OpenCCTables>}
 */
export function loadOpenCC() {
  if (tables) return Promise.resolve(tables);
  tablesLoading ??= (async () => {
    const core = await importFresh(CORE_URL);
    const { default: index } = await importFresh(`${DICT_DIR}index.js`);
    if (typeof core?.Trie !== 'function' || typeof core?.ConverterBuilder !== 'function' || !index) {
      throw new Error('the converter modules are not the converter');
    }
    /** @type {Record<string, string>} */
    const dicts = {};
    for (const name of new Set([...S2TWP.normalizationChain.flat(), ...S2TWP.segmentation, ...S2TWP.conversionChain.flat()])) {
      const parts = [];
      for (const file of index[name] ?? []) {
        const { default: part } = await importFresh(DICT_DIR + file);
        if (typeof part !== 'string') throw new Error(`converter dictionary ${file} is not a table`);
        parts.push(part);
      }
      if (!parts.length) throw new Error(`converter dictionary ${name} is missing`);
      dicts[name] = parts.join('|');
    }
    /** @param {string[]} names */
    const pick = names => names.map(name => dicts[name]);
    const s2twp = {
      normalizationChain: S2TWP.normalizationChain.map(pick),
      segmentation: pick(S2TWP.segmentation),
      conversionChain: S2TWP.conversionChain.map(pick),
    };
    const Locale = { from: { cn: [] }, to: { twp: [] }, configs: { s2twp } };
    tables = { Trie: core.Trie, Converter: core.ConverterBuilder(Locale), Locale };
    return tables;
  })().catch(e => { failures++; throw e; }).finally(() => { tablesLoading = null; });
  return tablesLoading;
}

/** True when conversion is switched on and the converter is ready. */
function active() {
  return settings.conv === 'twp' && converter !== null;
}

/**
 * Converts a section document in place: every text node under the body that is not only white
 * space (no element skipped), then tags the root "zh-Hant-TW" (`lang`, and `xml:lang` when the
 * document has one). Does nothing unless conversion
 * is on, the converter is built and the document has a body.
 * @param {Document} doc
 */
export function convertDoc(doc) {
  const body = doc?.body;
  if (!active() || !body) return;
  const walker = doc.createTreeWalker(body, 0x4 /* SHOW_TEXT */);
  /** @type {Text[]} */
  const texts = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (/** @type {Text} */ (n).data.trim()) texts.push(/** @type {Text} */ (n));
  }
  for (const node of texts) {
    const out = converter(node.data);
    if (out !== node.data) node.data = out;
  }
  const root = doc.documentElement;
  root.setAttribute('lang', CONVERTED_LANG);
  // In XHTML xml:lang outranks lang; a stale zh-CN there would pick Simplified glyph forms.
  if (root.hasAttributeNS(XML_NS, 'lang')) root.setAttributeNS(XML_NS, 'xml:lang', CONVERTED_LANG);
}

/**
 * A display label in converted form when conversion is on and the converter is built;
 * otherwise the label itself.
 * @param {string} text
 * @returns {string}
 */
export function conv(text) {
  return active() && text ? converter(text) : text;
}
