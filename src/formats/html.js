// Saved web pages to blocks: the page is parsed as an inert HTML document (nothing in it runs or
// loads), navigation, forms, scripts and the like are removed, and the article (or main part,
// or body) is walked for headings and paragraphs. Only a small set of inline elements survives,
// without any attribute, so no script, handler, frame, link or picture of the page reaches the
// book.
import { esc, stripTags } from './chapters.js';

/** @typedef {import('./chapters.js').Block} Block */

/** Removed with their content before the walk. */
const REMOVED = 'script,style,noscript,iframe,nav,header,footer,aside,form,button,svg,link,meta';
/** Inline elements kept, under their own names, around their converted content. */
const KEPT = new Set(['em', 'i', 'strong', 'b', 'sup', 'sub', 'ruby', 'rt', 'rp', 'small', 'cite']);
/** Elements whose content is one paragraph. */
const PARAGRAPHS = new Set(['p', 'blockquote', 'pre', 'li', 'dd', 'dt']);
/** Elements that sit inside a line of text rather than starting a block. */
const INLINE = new Set([
  'a', 'abbr', 'b', 'bdi', 'bdo', 'big', 'br', 'cite', 'code', 'data', 'del', 'dfn', 'em', 'font',
  'i', 'img', 'ins', 'kbd', 'mark', 'q', 'rp', 'rt', 'ruby', 's', 'samp', 'small', 'span',
  'strike', 'strong', 'sub', 'sup', 'time', 'tt', 'u', 'var', 'wbr',
]);

/** @param {string} c */
const isAlnum = c => /[A-Za-z0-9]/.test(c);

/**
 * Deletes every line feed with the white space around it; the pieces join directly, or with one
 * space between two ASCII letters or digits (English words wrapped in the page's source).
 * @param {string} text
 */
export function joinLines(text) {
  if (!text.includes('\n')) return text;
  const pieces = text.split('\n');
  let out = pieces[0].trimEnd();
  for (let i = 1; i < pieces.length; i++) {
    let piece = pieces[i].trimStart();
    if (i < pieces.length - 1) piece = piece.trimEnd();
    if (!piece) continue;
    if (out && isAlnum(out[out.length - 1]) && isAlnum(piece[0])) out += ' ';
    out += piece;
  }
  return out;
}

/**
 * The inline content of nodes as escaped XHTML: text with its line feeds joined, `br` as
 * "<br/>", the kept inline elements around their content, every other element replaced by its
 * content; comments and the like dropped.
 * @param {Iterable<Node>} nodes
 * @returns {string}
 */
function inlineOf(nodes) {
  let out = '';
  for (const n of nodes) {
    if (n.nodeType === 3) {
      out += esc(joinLines(n.nodeValue));
    } else if (n.nodeType === 1) {
      const name = /** @type {Element} */ (n).localName;
      if (name === 'br') out += '<br/>';
      else if (KEPT.has(name)) out += `<${name}>${inlineOf(n.childNodes)}</${name}>`;
      else out += inlineOf(n.childNodes);
    }
  }
  return out;
}

/**
 * The element's inline content (see `inlineOf`).
 * @param {Node} el
 * @returns {string}
 */
export function cleanInline(el) {
  return inlineOf(el.childNodes);
}

/** @param {string} html */
const hasText = html => stripTags(html).trim() !== '';

/**
 * True when the element holds text of its own beside child elements that are all inline: the
 * lines of a saved novel page, separated by `br`.
 * @param {Element} el
 */
function isLineBox(el) {
  if (!el.firstElementChild) return false;
  let text = false;
  for (const n of el.childNodes) {
    if (n.nodeType === 3) text ||= n.nodeValue.trim() !== '';
    else if (n.nodeType === 1 && !INLINE.has(/** @type {Element} */ (n).localName)) return false;
  }
  return text;
}

/**
 * The blocks of a line box: one paragraph per stretch between `br` elements.
 * @param {Element} el
 * @param {Block[]} out
 */
function lineBoxBlocks(el, out) {
  /** @type {Node[]} */
  let line = [];
  const flush = () => {
    const html = inlineOf(line);
    if (hasText(html)) out.push({ html: `<p>${html.trim()}</p>` });
    line = [];
  };
  for (const n of el.childNodes) {
    if (n.nodeType === 1 && /** @type {Element} */ (n).localName === 'br') flush();
    else line.push(n);
  }
  flush();
}

/**
 * The blocks of an element's children, in order.
 * @param {Element} el
 * @param {Block[]} out
 */
function walk(el, out) {
  if (isLineBox(el)) { lineBoxBlocks(el, out); return; }
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) {
    const name = c.localName;
    if (/^h[1-6]$/.test(name)) {
      const text = c.textContent.trim();
      if (text) out.push({ level: Number(name[1]), text, html: `<${name}>${esc(text)}</${name}>` });
    } else if (PARAGRAPHS.has(name)) {
      const html = cleanInline(c);
      if (!hasText(html)) continue;
      if (name === 'pre') out.push({ html: `<pre>${esc(c.textContent)}</pre>` });
      else if (name === 'blockquote') out.push({ html: `<blockquote><p>${html}</p></blockquote>` });
      else out.push({ html: `<p>${html}</p>` });
    } else if (name === 'hr') {
      out.push({ html: '<hr/>' });
    } else if (name === 'br') {
      // nothing
    } else if (c.firstElementChild) {
      walk(c, out);
    } else {
      const text = c.textContent.trim();
      if (text) out.push({ html: `<p>${esc(text)}</p>` });
    }
  }
}

/**
 * A saved web page to blocks, with its title (og:title, else the page title, else the base
 * name) and author (the author meta, when there is one).
 * @param {string} text  the decoded page
 * @param {string} baseName
 * @returns {{ blocks: Block[], title: string, author: string }}
 */
export function htmlToBlocks(text, baseName) {
  const doc = new DOMParser().parseFromString(text, 'text/html');
  const og = doc.querySelector('meta[property="og:title"]')?.getAttribute('content')?.trim();
  const title = og || doc.title.trim() || baseName.trim();
  const author = doc.querySelector('meta[name="author"]')?.getAttribute('content')?.trim() ?? '';
  for (const el of doc.querySelectorAll(REMOVED)) el.remove();
  const root = doc.querySelector('article') ?? doc.querySelector('main') ?? doc.body ?? doc.documentElement;
  /** @type {Block[]} */
  const blocks = [];
  if (root) walk(root, blocks);
  if (!blocks.length && root) {
    for (const line of root.textContent.split('\n')) {
      const t = line.trim();
      if (t) blocks.push({ html: `<p>${esc(t)}</p>` });
    }
  }
  return { blocks, title, author };
}
