// XML parsing that refuses entity declarations in a document's own type definition. WebKit's
// parser expands such entities without limit, so a few nested declarations (ten references to
// ten references to …) grow into gigabytes of text and hold the page for minutes; Chromium's
// refuses them. No book format needs entities of its own, so a text that declares any parses
// to a document holding only a parse error, as it does in Chromium, and each caller's handling
// of ill-formed XML (an error, or a second reading as HTML) applies.

const PARSE_ERROR_NS = 'http://www.mozilla.org/newlayout/xml/parsererror.xml';

/**
 * Whether an XML text declares entities in an internal subset of its document type. Linear in
 * the text: a document type and its subset are found by plain searches.
 * @param {string} text
 */
export function declaresEntities(text) {
  const doctype = text.indexOf('<!DOCTYPE');
  if (doctype < 0) return false;
  const subset = text.indexOf('[', doctype);
  return subset >= 0 && text.includes('<!ENTITY', subset);
}

/**
 * Whether an XML text's document type says more than its root element's name: an internal
 * subset ("[ … ]") or an external identifier (SYSTEM or PUBLIC), either of which can bring in
 * entities, from the text itself or from a file or an address. For texts from the network,
 * which need neither. Linear in the text.
 * @param {string} text
 */
export function declaresDocumentType(text) {
  const doctype = /<!DOCTYPE/gi;
  for (let m = doctype.exec(text); m; m = doctype.exec(text)) {
    if (!/^<!DOCTYPE\s+[^\s[\]<>]+\s*>/i.test(text.slice(m.index, m.index + 256))) return true;
  }
  return false;
}

/**
 * The text with the internal subset of its document type removed ("<!DOCTYPE html [ … ]>"
 * becomes "<!DOCTYPE html >"); the text itself when it has none that declares entities.
 * @param {string} text
 */
export function withoutInternalSubset(text) {
  if (!declaresEntities(text)) return text;
  const subset = text.indexOf('[', text.indexOf('<!DOCTYPE'));
  // the subset ends at the first "]" followed by the declaration's ">"
  for (let end = text.indexOf(']', subset); end >= 0; end = text.indexOf(']', end + 1)) {
    const close = /^\s*>/.exec(text.slice(end + 1, end + 65));
    if (close) return text.slice(0, subset) + text.slice(end + 1);
  }
  return text;
}

/**
 * Parses a text with the platform's parser; an XML text that declares entities gives a
 * document whose only element is a `parsererror`. HTML, which knows no declared entities, is
 * parsed without the declarations (they would otherwise show as text).
 * @param {string} text
 * @param {DOMParserSupportedType} type
 * @returns {Document}
 */
export function parseMarkup(text, type) {
  const parser = new DOMParser();
  if (type === 'text/html') return parser.parseFromString(withoutInternalSubset(text), type);
  if (!declaresEntities(text)) return parser.parseFromString(text, type);
  return parser.parseFromString(`<parsererror xmlns="${PARSE_ERROR_NS}">entity declarations are not read</parsererror>`, 'application/xml');
}
