// OpenDocument text (ODT) files to chapter books: headings and paragraphs in document order
// with their inline text (spaces, tabs, line breaks), footnotes and endnotes beside their
// references, title and author from the meta part. Comments and the deleted text kept for
// change tracking are not document text.
import { esc, splitByHeadings, makeChapterBook } from './chapters.js';
import { openContainer } from './container.js';

/** @typedef {import('../engine/book.js').Book} Book */
/** @typedef {import('./chapters.js').Block} Block */

const TEXT = 'urn:oasis:names:tc:opendocument:xmlns:text:1.0';
const OFFICE = 'urn:oasis:names:tc:opendocument:xmlns:office:1.0';
const META = 'urn:oasis:names:tc:opendocument:xmlns:meta:1.0';
const DC = 'http://purl.org/dc/elements/1.1/';

/**
 * Not document text: notes (taken apart by `inlineText`), comments (with their author and date)
 * and change-tracking records.
 * @param {Element} el
 */
const isAside = el =>
  (el.namespaceURI === TEXT && (el.localName === 'note' || el.localName === 'tracked-changes'))
  || (el.namespaceURI === OFFICE && el.localName === 'annotation');

/**
 * Where a note was met in a paragraph's text: the note's number between NULs, which no XML text
 * can hold; `withNotes` puts the reference link there.
 * @param {number} n
 */
const noteMark = n => `\u0000${n}\u0000`;

/**
 * Footnotes and endnotes met while reading paragraphs, in order; `count` numbers them through
 * the whole document so that their ids are unique in the book.
 * @typedef {{ count: number, pending: { n: number, kind: string, label: string, html: string }[] }} Notes
 */

/**
 * The inline text of an element: text as it is, `s` as its count of spaces, `tab` as U+3000,
 * `line-break` as a line feed, comments as nothing, other elements as their own text. A note
 * leaves its mark (see `noteMark`) and is added to `notes`; without `notes` it is left out.
 * @param {Element} el
 * @param {Notes} [notes]
 * @returns {string}
 */
function inlineText(el, notes) {
  let out = '';
  for (let n = el.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 3 || n.nodeType === 4) { out += n.nodeValue; continue; }
    if (n.nodeType !== 1) continue;
    const c = /** @type {Element} */ (n);
    if (notes && c.namespaceURI === TEXT && c.localName === 'note') {
      const note = noteOf(c, ++notes.count);
      if (note) {
        notes.pending.push(note);
        out += noteMark(note.n);
      }
      continue;
    }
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
    out += inlineText(c, notes);
  }
  return out;
}

/**
 * A note's kind, its citation (the author's mark, else its number) and its body as paragraphs;
 * null when the body has no text.
 * @param {Element} note
 * @param {number} n
 */
function noteOf(note, n) {
  const kind = note.getAttributeNS(TEXT, 'note-class') === 'endnote' ? 'endnote' : 'footnote';
  let label = '', html = '';
  for (let c = note.firstElementChild; c; c = c.nextElementSibling) {
    if (c.namespaceURI !== TEXT) continue;
    if (c.localName === 'note-citation') label = inlineText(c).trim();
    else if (c.localName === 'note-body') {
      for (const p of c.getElementsByTagNameNS(TEXT, '*')) {
        if (p.localName !== 'p' && p.localName !== 'h') continue;
        const text = inlineText(p).trim();
        if (text) html += `<p>${esc(text).replace(/\n/g, '<br/>')}</p>`;
      }
    }
  }
  return html ? { n, kind, label: label || String(n), html } : null;
}

/**
 * A paragraph's text escaped, with a numbered link where each of its notes was, and the notes
 * themselves as asides after it (the reader keeps them out of the flow and opens them beside
 * their links).
 * @param {string} text
 * @param {Notes} notes
 */
function withNotes(text, notes) {
  // split at the marks (escaping drops the NULs): text, note number, text, …
  const html = text.split(/\u0000(\d+)\u0000/).map((piece, i) => {
    if (i % 2 === 0) return esc(piece).replace(/\n/g, '<br/>');
    const note = notes.pending.find(x => x.n === Number(piece));
    return note ? `<a class="${note.kind}-ref" id="vm-noteref-${piece}" href="#vm-note-${piece}"><sup>${esc(note.label)}</sup></a>` : '';
  }).join('');
  const asides = notes.pending.map(x => `<aside role="doc-${x.kind}" id="vm-note-${x.n}">${x.html}</aside>`).join('');
  notes.pending = [];
  return { html, asides };
}

/**
 * The blocks of an element's children, in order: headings, paragraphs, and whatever holds them.
 * @param {Element} root
 * @returns {Block[]}
 */
function walk(root) {
  /** @type {Block[]} */
  const blocks = [];
  /** @type {Notes} */
  const notes = { count: 0, pending: [] };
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
      const text = inlineText(el, notes);
      const { html, asides } = withNotes(text, notes);
      if (text.replace(/\u0000\d+\u0000/g, '').trim()) blocks.push({ html: `<p>${html}</p>` });
      if (asides) blocks.push({ html: asides });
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
