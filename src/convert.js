// Simplified-to-Traditional conversion with Taiwanese usage for displayed documents and labels.
// The converter script (about 1.1 MB with its dictionaries) is added to the page as a classic
// script only when conversion is first needed, and the converter is built once per page.
import { settings } from './appearance.js';

/** Language tag written on the root of every converted document. */
export const CONVERTED_LANG = 'zh-Hant-TW';

const XML_NS = 'http://www.w3.org/XML/1998/namespace';

/** The converter script, beside this module in the web root. */
const SCRIPT_URL = new URL('vendor/opencc/cn2t.js', import.meta.url).href;

/** @type {((text: string) => string) | null} */
let converter = null;
/** @type {Promise<(text: string) => string> | null} */
let loading = null;

/** Builds the converter from the script's global. */
function build() {
  const OpenCC = /** @type {any} */ (globalThis).OpenCC;
  if (typeof OpenCC?.Converter !== 'function') throw new Error('converter script defines no OpenCC.Converter');
  converter = OpenCC.Converter({ from: 'cn', to: 'twp' });
  return converter;
}

/** Adds the converter script to the page; resolves once it has run. */
function addScript() {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = SCRIPT_URL;
    script.async = true;
    script.onload = () => resolve(undefined);
    script.onerror = () => {
      script.remove();
      reject(new Error('converter script failed to load'));
    };
    document.head.append(script);
  });
}

/**
 * The converter, loaded and built on first need. Rejects when the script cannot be loaded or
 * defines no converter; nothing is kept then, so a later call tries again. Calls made while a
 * load is under way share it.
 * @returns {Promise<(text: string) => string>}
 */
export function loadConverter() {
  if (converter) return Promise.resolve(converter);
  if (!loading) {
    loading = (async () => {
      await loadOpenCC();
      return build();
    })().finally(() => { loading = null; });
  }
  return loading;
}

/** @type {Promise<any> | null} */
let scriptLoading = null;

/**
 * The converter script's global (its tries and dictionaries), loaded on first need without
 * building the converter. Rejects like `loadConverter`; a later call tries again.
 * @returns {Promise<any>}
 */
export function loadOpenCC() {
  const present = () => /** @type {any} */ (globalThis).OpenCC;
  if (present()) return Promise.resolve(present());
  scriptLoading ??= addScript().then(() => {
    if (!present()) throw new Error('converter script defines no OpenCC');
    return present();
  }).finally(() => { scriptLoading = null; });
  return scriptLoading;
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
