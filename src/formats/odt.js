// OpenDocument text (ODT) files to chapter books: headings and paragraphs in document order
// with their inline text (spaces, tabs, line breaks), title and author from the meta part.
// Notes, comments and the deleted text kept for change tracking are not document text.
import { esc, splitByHeadings, makeChapterBook } from './chapters.js';
import { openContainer } from './container.js';

/** @typedef {import('../engine/book.js').Book} Book */
/** @typedef {import('./chapters.js').Block} Block */

const TEXT = 'urn:oasis:names:tc:opendocument:xmlns:text:1.0';
const OFFICE = 'urn:oasis:names:tc:opendocument:xmlns:office:1.0';
const META = 'urn:oasis:names:tc:opendocument:xmlns:meta:1.0';
const DC = 'http://purl.org/dc/elements/1.1/';

/**
 * Not document text: notes, comments (with their author and date) and change-tracking records.
 * @param {Element} el
 */
const isAside = el =>
  (el.namespaceURI === TEXT && (el.localName === 'note' || el.localName === 'tracked-changes'))
  || (el.namespaceURI === OFFICE && el.localName === 'annotation');

/**
 * The inline text of an element: text as it is, `s` as its count of spaces, `tab` as U+3000,
 * `line-break` as a line feed, notes and comments as nothing, other elements as their own text.
 * @param {Element} el
 * @returns {string}
 */
function inlineText(el) {
  let out = '';
  for (let n = el.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 3 || n.nodeType === 4) { out += n.nodeValue; continue; }
    if (n.nodeType !== 1) continue;
    const c = /** @type {Element} */ (n);
    if (isAside(c)) continue;
    if (c.namespaceURI === TEXT) {
      if (c.localName === 's') {
        const count = Number.parseInt(c.getAttributeNS(TEXT, 'c') ?? '', 10);
        out += ' '.repeat(count > 0 ? Math.min(count, 1000) : 1);
        continue;
      }
      if (c.localName === 'tab') { out += '\u3000'; continue; }
      if (c.localName === 'line-break') { out += '\n'; continue; }
    }
    out += inlineText(c);
  }
  return out;
}

/**
 * The blocks of an element's children, in order: headings, paragraphs, and whatever holds them.
 * @param {Element} root
 * @returns {Block[]}
 */
function walk(root) {
  /** @type {Block[]} */
  const blocks = [];
  /** @type {(Element | null)[]} */
  const cursors = [root.firstElementChild];
  while (cursors.length) {
    const top = cursors.length - 1;
    const el = cursors[top];
    if (!el) { cursors.pop(); continue; }
    cursors[top] = el.nextElementSibling;
    if (isAside(el)) continue;
    if (el.namespaceURI === TEXT && el.localName === 'h') {
      const text = inlineText(el).trim();
      if (!text) continue;
      const level = Number.parseInt(el.getAttributeNS(TEXT, 'outline-level') ?? '', 10) || 1;
      const tag = `h${Math.min(Math.max(level, 1), 6)}`;
      blocks.push({ level: Math.max(level, 1), text, html: `<${tag}>${esc(text).replace(/\n/g, '<br/>')}</${tag}>` });
    } else if (el.namespaceURI === TEXT && el.localName === 'p') {
      const text = inlineText(el);
      if (text.trim()) blocks.push({ html: `<p>${esc(text).replace(/\n/g, '<br/>')}</p>` });
    } else if (el.firstElementChild) {
      cursors.push(el.firstElementChild);
    }
  }
  return blocks;
}

/**
 * Converts an ODT file. Fails with "不是 OpenDocument 檔" when it has no content part, and with
 * the ZIP reader's or the XML parser's error when it cannot be read.
 * @param {Blob} file
 * @param {string} baseName
 * @returns {Promise<Book>}
 */
export async function odtToBook(file, baseName) {
  const zip = await openContainer(file);
  try {
    if (!zip.has('content.xml')) throw new Error('不是 OpenDocument 檔');
    const content = await zip.xml('content.xml');
    const blocks = content.documentElement ? walk(content.documentElement) : [];
    const meta = await zip.xml('meta.xml');
    /** @param {string} ns @param {string} name */
    const first = (ns, name) => meta?.getElementsByTagNameNS(ns, name)[0]?.textContent.trim() ?? '';
    const title = first(DC, 'title');
    const author = first(META, 'initial-creator') || first(DC, 'creator');
    return makeChapterBook({ chapters: splitByHeadings(blocks), title: title || baseName, author });
  } finally {
    await zip.close();
  }
}
