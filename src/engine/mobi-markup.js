// Markup helpers shared by the Kindle container and both kinds of book: the media types documents
// are parsed and served as, the decoding of character references in header strings and labels,
// and the place an inserted anchor element stands for when a link lands on it.

/** @type {{ XHTML: DOMParserSupportedType, HTML: DOMParserSupportedType, CSS: string, SVG: DOMParserSupportedType }} */
export const MIME = {
  XHTML: 'application/xhtml+xml',
  HTML: 'text/html',
  CSS: 'text/css',
  SVG: 'image/svg+xml',
};

/** @type {Map<string, string>} */
const referenceCache = new Map();
/**
 * Decodes HTML character references (and only them) in a string.
 * @param {string | undefined} str
 */
export const unescapeHTML = str => {
  if (typeof str !== 'string' || !str.includes('&')) return str;
  return str.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z][a-z0-9]*);/gi, ref => {
    if (!referenceCache.has(ref)) {
      const doc = new DOMParser().parseFromString(`<!DOCTYPE html><p>${ref}</p>`, 'text/html');
      referenceCache.set(ref, doc.body.textContent ?? ref);
    }
    return referenceCache.get(ref);
  });
};

/**
 * The place an inserted (empty) anchor element stands for: from the anchor to the first visible
 * character after it; any other element is its own place. The anchor itself has no box of its own, so between two blocks it
 * would be placed at the end of the page before.
 * @param {Element | null} el
 * @returns {Element | Range | null}
 */
export const textAfter = el => {
  if (!el || el.firstChild || el.localName !== 'a') return el;
  const doc = el.ownerDocument;
  const walker = doc.createTreeWalker(doc.body ?? doc.documentElement, NodeFilter.SHOW_TEXT);
  walker.currentNode = el;
  for (let node = /** @type {Text | null} */ (walker.nextNode()); node; node = /** @type {Text | null} */ (walker.nextNode())) {
    const at = node.data.search(/\S/);
    if (at < 0) continue;
    const range = doc.createRange();
    range.setStartBefore(el);
    range.setEnd(node, at + 1);
    return range;
  }
  return el;
};
