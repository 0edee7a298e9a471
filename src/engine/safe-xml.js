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
 * Parses a text with the platform's parser; a text that declares entities gives a document
 * whose only element is a `parsererror`. HTML is parsed as it is (it has no entity
 * declarations).
 * @param {string} text
 * @param {DOMParserSupportedType} type
 * @returns {Document}
 */
export function parseMarkup(text, type) {
  const parser = new DOMParser();
  if (type === 'text/html' || !declaresEntities(text)) return parser.parseFromString(text, type);
  return parser.parseFromString(`<parsererror xmlns="${PARSE_ERROR_NS}">entity declarations are not read</parsererror>`, 'application/xml');
}
