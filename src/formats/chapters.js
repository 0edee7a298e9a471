// Chapter books: the document converters (Word, OpenDocument, Markdown, web pages) reduce a
// document to a flat list of blocks (headings and paragraphs as small escaped XHTML fragments),
// `splitByHeadings` cuts the blocks into chapters at the top headings, and `makeChapterBook`
// packages the chapters as a Book, one XHTML document per chapter.
//
// Like the plain-text books, a chapter book is rebuilt from the stored file at every opening, so
// the same file must always give the same documents.
import { escXML, guessLang, makeSection } from './txt.js';

/** @typedef {import('../engine/book.js').Book} Book */
/** @typedef {import('../engine/book.js').TOCItem} TOCItem */

/**
 * One unit of converted content: `html` an escaped XHTML fragment; headings also carry their
 * `level` (from 1) and plain `text`.
 * @typedef {{ html: string, level?: number, text?: string }} Block
 */
/** @typedef {{ title: string, html: string }} Chapter */

/** Picture types by lower-cased file extension. */
export const IMAGE_TYPES = /** @type {Record<string, string>} */ ({
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif',
  webp: 'image/webp', bmp: 'image/bmp', svg: 'image/svg+xml',
});

export const CHAPTER_STYLE = 'p{text-indent:2em;margin:0}h1,h2{font-size:1.3em;margin:0 0 1em}img{max-width:100%}'
  + 'table{border-collapse:collapse}td,th{border:1px solid #9994;padding:.2em .5em}';

/** A chapter at least this long (code units of HTML) is cut into pieces ... */
const LONG_CHAPTER = 60000;
/** ... each closed as soon as it holds more than this. */
const PIECE = 40000;

export { escXML as esc };

/**
 * The fragment with every tag removed.
 * @param {string} html
 */
export const stripTags = html => html.replace(/<[^>]*>/g, '');

/** @param {string} html */
const hasText = html => stripTags(html).trim() !== '';

/**
 * Cuts blocks into chapters. The cut level is the top heading level, or the level below it
 * when the top level occurs once and the level below occurs too (one main title over several
 * parts). A cutting heading closes the current chapter when that has a title or text, and
 * titles the current chapter when it has none yet; so a chapter of pictures only, untitled,
 * joins the next. A chapter of 60000 code units or more is cut between blocks into pieces of a
 * little over 40000, titled "T （n）" from the second on. No chapter at all gives one untitled
 * chapter holding an empty paragraph.
 * @param {Block[]} blocks
 * @returns {Chapter[]}
 */
export function splitByHeadings(blocks) {
  /** @type {Map<number, number>} level → number of headings */
  const levels = new Map();
  for (const b of blocks) if (b.level > 0) levels.set(b.level, (levels.get(b.level) || 0) + 1);
  let cut = 0;
  if (levels.size) {
    const top = Math.min(...levels.keys());
    cut = levels.get(top) === 1 && levels.has(top + 1) ? top + 1 : top;
  }
  /** @type {{ title: string, parts: string[] }[]} */
  const found = [];
  let cur = { title: '', parts: /** @type {string[]} */ ([]) };
  for (const b of blocks) {
    if (b.level > 0 && b.level <= cut) {
      if (cur.title || cur.parts.some(hasText)) {
        found.push(cur);
        cur = { title: '', parts: [] };
      }
      if (!cur.title) cur.title = (b.text ?? '').trim();
    }
    cur.parts.push(b.html);
  }
  if (cur.parts.join('').trim()) found.push(cur);

  /** @type {Chapter[]} */
  const out = [];
  for (const { title, parts } of found) {
    const html = parts.join('');
    if (html.length < LONG_CHAPTER) { out.push({ title, html }); continue; }
    // long: gather whole blocks, so a cut never falls inside a quotation or list
    let n = 0, gathered = '';
    const close = () => {
      n++;
      out.push({ title: n === 1 ? title : `${title} （${n}）`.trim(), html: gathered });
      gathered = '';
    };
    for (const part of parts) {
      gathered += part;
      if (gathered.length > PIECE) close();
    }
    if (gathered.trim()) close();
  }
  return out.length ? out : [{ title: '', html: '<p></p>' }];
}

/**
 * The chapter's XHTML document (LF line ends): the chapter HTML goes into the body unchanged.
 * @param {string} title
 * @param {string} html
 * @param {string} lang
 */
export function chapterDocument(title, html, lang) {
  return '<?xml version="1.0" encoding="utf-8"?>\n'
    + '<!DOCTYPE html>\n'
    + `<html xmlns="http://www.w3.org/1999/xhtml" lang="${lang}" xml:lang="${lang}">\n`
    + `<head><meta charset="utf-8"/><title>${escXML(title) || ' '}</title>\n`
    + `<style>${CHAPTER_STYLE}</style></head>\n`
    + `<body>${html}</body></html>`;
}

/**
 * The language tag of the chapters' text with the tags removed (see `guessLang`); only the
 * first 5000 code units count, so only as many chapters are looked at as needed.
 * @param {Chapter[]} chapters
 */
function chapterLang(chapters) {
  let text = '';
  for (const c of chapters) {
    text += stripTags(c.html);
    if (text.length >= 5000) break;
  }
  return guessLang(text);
}

/** @param {string} href */
const hrefIndex = href => Number.parseInt(href, 10);

/**
 * Builds the Book of a converted document. Picture URLs are made at once and written into the
 * documents in place of each `data-vmimg` key (a key without a picture loses its attribute);
 * document URLs are made on each section's first `load`. `destroy` revokes them all.
 * @param {{ chapters: Chapter[], title: string, author?: string, lang?: string,
 *   images?: Map<string, Blob> }} options
 * @returns {Book}
 */
export function makeChapterBook({ chapters, title, author, lang, images }) {
  const language = lang || chapterLang(chapters);
  /** @type {Map<string, string>} escaped key → URL */
  const urls = new Map();
  for (const [key, blob] of images ?? []) urls.set(escXML(key), URL.createObjectURL(blob));
  /** @type {TOCItem[]} */
  const toc = [];
  const sections = chapters.map((c, index) => {
    if (c.title) toc.push({ label: c.title, href: String(index) });
    const html = c.html.includes(' data-vmimg="')
      ? c.html.replace(/ data-vmimg="([^"]*)"/g, (_, key) => (urls.has(key) ? ` src="${urls.get(key)}"` : ''))
      : c.html;
    // links inside a chapter (a note reference to its note) name the chapter and the element
    return Object.assign(makeSection(index, chapterDocument(c.title, html, language)), {
      resolveHref: (/** @type {string} */ href) => (href.startsWith('#') ? `${index}${href}` : href),
    });
  });
  const cover = images?.values().next().value ?? null;
  /** @type {Record<string, any>} */
  const metadata = { title, language };
  if (author) metadata.author = author;
  return {
    sections,
    dir: 'ltr',
    toc,
    metadata,
    rendition: {},
    resolveHref: href => {
      const id = href.includes('#') ? href.slice(href.indexOf('#') + 1) : '';
      return { index: hrefIndex(href), anchor: doc => (id && doc.getElementById(id)) || doc.body };
    },
    splitTOCHref: href => (href == null ? [] : [hrefIndex(href), null]),
    getTOCFragment: doc => doc.body,
    isExternal: () => false,
    getCover: () => cover,
    destroy() {
      for (const s of sections) s.unload();
      for (const url of urls.values()) URL.revokeObjectURL(url);
      urls.clear();
    },
  };
}
