// OPDS catalogs read into one model: OPDS 1.2 (Atom XML) and OPDS 2.0 (JSON) feeds, OpenSearch
// descriptions, search addresses and the choice of the download to take. Catalog answers come
// from the network, so they are hostile input: a text over MAX_FEED_BYTES, a document type that
// could bring in entities, an answer that is no feed or does not parse is refused with a
// CatalogError; every link is resolved and kept only when it is http or https; every text is
// plain text (HTML and XHTML are turned into text here, never put into a document).
// XML is read through plain DOM Level 2 calls, so the page's DOMParser and a test's serve alike.

import { declaresEntities, declaresDocumentType } from '../../engine/safe-xml.js';

/** @typedef {{href: string, type: string, rel: string, title?: string, indirect: string[], size?: number, price?: {value: number, currency: string}}} Acquisition */
/** @typedef {{id: string, title: string, authors: {name: string, href?: string}[], summary: string, content: string, language: string, publisher: string, published: string, series: string, seriesIndex: number|null, tags: string[], cover: string, thumbnail: string, acquisitions: Acquisition[], href: string, entryPage: string}} Entry */
/** @typedef {{title: string, href: string, type: string, summary: string, count: number|null}} NavLink */
/** @typedef {{group: string, title: string, href: string, active: boolean, count: number|null}} Facet */
/** @typedef {{title: string, href: string, entries: Entry[], navigation: NavLink[]}} Group */
/** @typedef {{url: string, title: string, kind: 'navigation'|'acquisition', entries: Entry[], navigation: NavLink[], facets: Facet[], groups: Group[], next: string, previous: string, start: string, up: string, search: {kind: 'opensearch'|'template', href: string} | null}} Feed */
/** @typedef {{DOMParser?: typeof DOMParser}} ParserOptions */

/** The longest catalog answer read, in UTF-8 bytes. */
export const MAX_FEED_BYTES = 8 * 1024 * 1024;

const MESSAGES = {
  'too-large': '這份書目太大了（超過 8 MB），為了安全沒有讀取。',
  'entities': '這份書目帶有文件類型宣告，可能引入外部內容，為了安全沒有讀取。',
  'not-a-feed': '這個網址給的不是 OPDS 書目。請確認書庫的網址。',
  'malformed': '書目的格式有錯，讀不出來。',
};

/** A catalog answer that cannot be read; `message` is for the user. */
export class CatalogError extends Error {
  /**
   * @param {'too-large'|'entities'|'not-a-feed'|'malformed'} code
   * @param {string} [message]
   */
  constructor(code, message) {
    super(message || MESSAGES[code]);
    this.name = 'CatalogError';
    this.code = code;
  }
}

const ATOM = ['http://www.w3.org/2005/Atom', 'http://purl.org/atom/ns#'];
const DC = ['http://purl.org/dc/elements/1.1/', 'http://purl.org/dc/terms/'];
const OPDS = ['http://opds-spec.org/2010/catalog'];
const OPENSEARCH = ['http://a9.com/-/spec/opensearch/1.1/'];
const THR = 'http://purl.org/syndication/thread/1.0';
const ACQUISITION = 'http://opds-spec.org/acquisition';
const FACET = 'http://opds-spec.org/facet';
const IMAGE = 'http://opds-spec.org/image';
const THUMBNAIL = 'http://opds-spec.org/image/thumbnail';
// the rels of OPDS 1.0, which calibre's server still sends beside the current ones
const OLD_IMAGE = 'http://opds-spec.org/cover';
const OLD_THUMBNAIL = 'http://opds-spec.org/thumbnail';
const GROUP_RELS = ['collection', 'http://opds-spec.org/group'];

/* ---------- size, links, texts ---------- */

/** Refuses a text longer than MAX_FEED_BYTES in UTF-8; counts only when it could be. */
function checkSize(text) {
  if (text.length > MAX_FEED_BYTES) throw new CatalogError('too-large');
  if (text.length * 3 <= MAX_FEED_BYTES) return;
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c < 0xdc00 ? (i++, 4) : 3;
  }
  if (bytes > MAX_FEED_BYTES) throw new CatalogError('too-large');
}

/** An absolute http(s) address for a link, or '' (no link, unparsable, another scheme). */
function resolve(href, base) {
  if (typeof href !== 'string' || !href.trim()) return '';
  try {
    const url = base ? new URL(href.trim(), base) : new URL(href.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch {
    return '';
  }
}

/** Resolves a search template, keeping its {…} parameters as written (URL parsing would escape them). */
function resolveTemplate(href, base) {
  if (typeof href !== 'string') return '';
  const params = [];
  const masked = href.replace(/%7B([^%{}]*)%7D/gi, '{$1}').replace(/\{[^{}]*\}/g, p => `velmoraparam${params.push(p) - 1}x`);
  return resolve(masked, base).replace(/velmoraparam(\d+)x/g, (_, i) => params[+i]);
}

const NAMED = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ', ensp: ' ', emsp: ' ', thinsp: ' ',
  hellip: '…', mdash: '—', ndash: '–', lsquo: '‘', rsquo: '’', ldquo: '“', rdquo: '”',
  laquo: '«', raquo: '»', middot: '·', bull: '•', copy: '©', reg: '®', trade: '™', deg: '°',
  times: '×', divide: '÷', shy: '',
};

/** Decodes the common named and all numeric character references of an HTML text. */
function decodeEntities(text) {
  return text.replace(/&(#[0-9]{1,8}|#[xX][0-9a-fA-F]{1,7}|[a-zA-Z]{2,8});/g, (m, ref) => {
    if (ref[0] !== '#') return NAMED[ref] ?? NAMED[ref.toLowerCase()] ?? m;
    const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    const bad = !code || code > 0x10ffff || (code >= 0xd800 && code < 0xe000);
    return bad ? '\ufffd' : String.fromCodePoint(code);
  });
}

/** Elements whose content is never text to read, and runs to their end tag in HTML whatever it holds. */
const HIDDEN = new Set(['script', 'style', 'template', 'noscript', 'iframe', 'noembed', 'noframes', 'xmp', 'title']);
/** In well-formed XHTML, pictures, formulas and the head are left out too. */
const HIDDEN_XHTML = new Set([...HIDDEN, 'svg', 'math', 'head']);
/** Elements that stand on lines of their own. */
const BLOCKS = new Set(['br', 'p', 'div', 'li', 'ul', 'ol', 'dl', 'dt', 'dd', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'tr', 'table', 'blockquote', 'pre', 'section', 'article', 'header', 'footer', 'hr', 'figure', 'figcaption', 'aside']);

/** Collapses markup whitespace to spaces, keeping the line breaks the markup made ('\n'). */
function tidy(text) {
  return text.replace(/[ \t\r\f\v\u00a0]+/g, ' ').replace(/ *\n[ \n]*/g, '\n').trim();
}

/**
 * The text of an HTML fragment: tags dropped, hidden elements with their content, block
 * elements and <br> as line breaks, character references decoded. A scanner, linear in the
 * text, that builds no document: nothing of it can run or load.
 * @param {string} html
 */
function htmlToText(html) {
  let out = '';
  let i = 0;
  const n = html.length;
  while (i < n) {
    const lt = html.indexOf('<', i);
    if (lt < 0) {
      out += html.slice(i).replace(/\s+/g, ' ');
      break;
    }
    out += html.slice(i, lt).replace(/\s+/g, ' ');
    if (html.startsWith('<!--', lt)) {
      const end = html.indexOf('-->', lt + 4);
      i = end < 0 ? n : end + 3;
      continue;
    }
    const tag = /^<(\/?)([a-zA-Z][a-zA-Z0-9:-]*)|^<[!?]/.exec(html.slice(lt, lt + 64));
    if (!tag) {
      out += '<';
      i = lt + 1;
      continue;
    }
    // the tag ends at the first ">" outside quoted attribute values
    let j = lt + 1;
    let quote = '';
    for (; j < n; j++) {
      const c = html[j];
      if (quote) { if (c === quote) quote = ''; } else if (c === '"' || c === "'") quote = c;
      else if (c === '>') break;
    }
    i = j + 1;
    const name = (tag[2] || '').toLowerCase().replace(/^.*:/, '');
    if (BLOCKS.has(name)) out += '\n';
    if (!tag[1] && HIDDEN.has(name) && html[j - 1] !== '/') {
      const close = new RegExp(`</(?:[a-zA-Z0-9-]+:)?${name}\\s*>`, 'gi');
      close.lastIndex = i;
      i = close.exec(html) ? close.lastIndex : n;
    }
  }
  return tidy(decodeEntities(out));
}

/** The text of an element's subtree (XHTML content), read as htmlToText reads markup. Iterative: no depth limit. */
function domToText(root) {
  let out = '';
  const stack = [];
  for (let k = root.childNodes.length - 1; k >= 0; k--) stack.push(root.childNodes[k]);
  while (stack.length) {
    const node = stack.pop();
    if (node === '\n') { out += '\n'; continue; }
    if (node.nodeType === 3 || node.nodeType === 4) out += node.data.replace(/\s+/g, ' ');
    if (node.nodeType !== 1) continue;
    const name = (node.localName || '').toLowerCase();
    if (HIDDEN_XHTML.has(name)) continue;
    const block = BLOCKS.has(name);
    if (block) { out += '\n'; stack.push('\n'); }
    for (let k = node.childNodes.length - 1; k >= 0; k--) stack.push(node.childNodes[k]);
  }
  return tidy(out);
}

/** The character data under a node, read without recursion. */
function rawText(root) {
  let out = '';
  const stack = [root];
  while (stack.length) {
    const node = stack.pop();
    if (node.nodeType === 3 || node.nodeType === 4) out += node.data;
    else if (node.childNodes) for (let k = node.childNodes.length - 1; k >= 0; k--) stack.push(node.childNodes[k]);
  }
  return out;
}

const LOOKS_LIKE_MARKUP = /<\/?[a-zA-Z][^<>]*>|&(?:#\d+|#x[0-9a-f]+|[a-z]{2,8});/i;

/** Plain text from a text that may hold markup although it is not declared as HTML. */
function plain(text) {
  if (typeof text !== 'string') return '';
  return LOOKS_LIKE_MARKUP.test(text) ? htmlToText(text) : text.replace(/\r\n?/g, '\n').trim();
}

/**
 * calibre's server writes an entry's tags and series as the first lines of its description
 * ("TAGS: a, b", "SERIES: name [2]", and "RATING: ★★"); they are taken out into fields.
 */
function calibreLines(text) {
  const found = { text, series: '', seriesIndex: null, tags: [] };
  const lines = text.split('\n');
  let i = 0;
  for (; i < lines.length; i++) {
    const m = /^(TAGS|SERIES|RATING): (.*)$/.exec(lines[i]);
    if (!m) break;
    if (m[1] === 'TAGS') found.tags = m[2].split(/,\s*/).map(t => t.trim()).filter(Boolean);
    if (m[1] === 'SERIES') {
      const s = /^(.*?)\s*\[(\d+(?:\.\d+)?)\]$/.exec(m[2]);
      found.series = (s ? s[1] : m[2]).trim();
      found.seriesIndex = s ? Number(s[2]) : null;
    }
  }
  found.text = lines.slice(i).join('\n').trim();
  return found;
}

/* ---------- media types and the download to take ---------- */

/** A media type without parameters, lower case. */
const baseType = type => (typeof type === 'string' ? type.split(';')[0].trim().toLowerCase() : '');
const isFeedType = type => {
  const t = typeof type === 'string' ? type.toLowerCase() : '';
  return (t.startsWith('application/atom+xml') && !/type\s*=\s*entry/.test(t)) || baseType(t) === 'application/opds+json';
};
const isEntryType = type => {
  const t = typeof type === 'string' ? type.toLowerCase() : '';
  return (t.startsWith('application/atom+xml') && /type\s*=\s*entry/.test(t)) || baseType(t) === 'application/opds-publication+json';
};

/** Readable formats, best first: a test of the media type, and of the file name for links typed only as bytes. */
const FORMATS = [
  { type: t => t === 'application/epub+zip' || t === 'application/epub', name: /\.epub$/i },
  { type: (t, path) => t === 'application/x-mobi8-ebook' || t === 'application/vnd.amazon.ebook'
    || (t === 'application/x-mobipocket-ebook' && /\.azw3$/i.test(path)), name: /\.azw3$/i },
  { type: t => t === 'application/x-mobipocket-ebook', name: /\.(mobi|azw|prc)$/i },
  { type: t => /fictionbook|(^|[/+.-])fb2([+.-]|$)/.test(t), name: /\.(fb2|fbz|fb2\.zip)$/i },
  { type: t => t === 'application/vnd.comicbook+zip' || t === 'application/x-cbz', name: /\.cbz$/i },
  { type: t => t === 'text/plain', name: /\.txt$/i },
];
const GENERIC = new Set(['', 'application/octet-stream', 'binary/octet-stream', 'application/force-download']);
// protection schemes: a chain through one of these ends in a file this program cannot open
const PROTECTED = /adobe|adept|lcp|readium\.license|drm/i;

/** The place of a type among FORMATS (lower is better), or -1 when the program cannot read it. */
function formatRank(type, href) {
  const t = baseType(type);
  let path = '';
  try { path = decodeURIComponent(new URL(href).pathname); } catch { path = ''; }
  for (let i = 0; i < FORMATS.length; i++) {
    if (FORMATS[i].type(t, path) || (GENERIC.has(t) && FORMATS[i].name.test(path))) return i;
  }
  return -1;
}

/**
 * The download to offer first: an EPUB, then KF8, other Kindle files, FictionBook, comics and
 * plain text, taken from acquisition and open-access links; a buy, borrow or subscribe link
 * only when its indirect acquisition ends in a readable unprotected type; samples and formats
 * the program cannot read (PDF and others) never. Null when there is none.
 * @param {Entry} entry
 * @returns {Acquisition | null}
 */
export function bestAcquisition(entry) {
  let best = null;
  let bestKey = null;
  (entry?.acquisitions || []).forEach((a, order) => {
    const kind = a.rel === ACQUISITION || a.rel === `${ACQUISITION}/open-access` ? 0
      : [`${ACQUISITION}/buy`, `${ACQUISITION}/borrow`, `${ACQUISITION}/subscribe`].includes(a.rel) ? 1 : -1;
    if (kind < 0) return;
    const chain = a.indirect || [];
    const indirect = chain.length && !PROTECTED.test(a.type) && !chain.slice(0, -1).some(t => PROTECTED.test(t))
      ? formatRank(chain[chain.length - 1], '') : -1;
    const rank = kind === 0 && !chain.length ? formatRank(a.type, a.href) : indirect;
    if (rank < 0) return;
    // open links before gated ones, then by format; the first listed of equals
    const key = kind * FORMATS.length + rank;
    if (bestKey === null || key < bestKey) {
      best = a;
      bestKey = key;
    }
  });
  return best;
}

/* ---------- search ---------- */

/**
 * A search address from a template: {searchTerms} (OpenSearch) or {?query} and the like
 * (URI templates) get the terms; every other parameter is left out.
 * @param {string} template
 * @param {string} terms
 */
export function searchUrl(template, terms) {
  const value = encodeURIComponent(String(terms ?? '').trim());
  return String(template).replace(/%7B([^%{}]*)%7D/gi, '{$1}').replace(/\{([?&]?)([^{}]*)\}/g, (_, op, body) => {
    const names = body.split(',').map(s => s.trim().replace(/\?$/, '').replace(/^[a-zA-Z]+:/, ''));
    const wanted = names.filter(name => name === 'searchTerms' || name === 'query');
    if (!op) return wanted.length ? value : '';
    return wanted.length ? op + wanted.map(name => `${name}=${value}`).join('&') : '';
  });
}

/* ---------- XML (OPDS 1.2) ---------- */

/**
 * Parses an XML text safely: refuses entity and external declarations and anything the
 * parser complains of (the page's DOMParser answers those with a parsererror element,
 * the xmldom one used in tests through its onError callback).
 */
function parseXml(text, DOMParserImpl) {
  if (declaresEntities(text) || declaresDocumentType(text)) throw new CatalogError('entities');
  if (/^\s*<(?:!doctype\s+html|html[\s>])/i.test(text)) throw new CatalogError('not-a-feed');
  const Impl = /** @type {any} */ (DOMParserImpl || globalThis.DOMParser);
  if (!Impl) throw new CatalogError('malformed', '這裡沒有可用的 XML 解析器。');
  let failed = false;
  let doc;
  try {
    doc = new Impl({ onError: level => { if (level !== 'warning') failed = true; } }).parseFromString(text, 'application/xml');
  } catch {
    throw new CatalogError('malformed');
  }
  const root = doc?.documentElement;
  if (failed || !root || root.localName === 'parsererror') throw new CatalogError('malformed');
  // WebKit and Chromium put their parsererror first in the root (or in its body, for an html root)
  const body = root.localName === 'html' ? children(root, [root.namespaceURI || ''], 'body')[0] : null;
  for (const parent of body ? [root, body] : [root]) {
    if (children(parent, [root.namespaceURI || '', 'http://www.w3.org/1999/xhtml'], 'parsererror').length) throw new CatalogError('malformed');
  }
  return root;
}

const inNs = (node, nss) => nss.includes(node.namespaceURI || '');
/**
 * The child elements of each element read so far, by local name: an entry is asked for a dozen
 * names, and going through its child nodes once instead of once per name keeps a 500-entry page
 * from costing thousands of DOM calls.
 * @type {WeakMap<any, Map<string, any[]>>}
 */
const byName = new WeakMap();
/** Child elements named `name` in one of the namespaces (in any with `anyNs`). */
function children(el, nss, name, anyNs = false) {
  let names = byName.get(el);
  if (!names) {
    names = new Map();
    const nodes = el.childNodes;
    for (let k = 0, n = nodes.length; k < n; k++) {
      const node = nodes[k];
      if (node.nodeType !== 1) continue;
      const list = names.get(node.localName);
      if (list) list.push(node);
      else names.set(node.localName, [node]);
    }
    byName.set(el, names);
  }
  const found = names.get(name);
  if (!found) return [];
  return anyNs ? found : found.filter(node => inNs(node, nss));
}
const child = (el, nss, name) => children(el, nss, name)[0] || null;
const childText = (el, nss, name) => {
  const found = child(el, nss, name);
  return found ? rawText(found).trim() : '';
};
const attr = (el, name) => (el.getAttribute(name) || '').trim();
const count = value => (/^\s*\d+\s*$/.test(value || '') ? Number(value) : null);

/** An Atom text construct (title, summary, content) as plain text; '' for out-of-line or binary content. */
function textConstruct(el) {
  if (!el || attr(el, 'src')) return '';
  const type = (attr(el, 'type') || 'text').toLowerCase();
  if (type === 'xhtml' || type.endsWith('+xml') || type.endsWith('/xml')) return domToText(el);
  if (type === 'html' || type === 'text/html') return htmlToText(rawText(el));
  if (type === 'text' || type.startsWith('text/')) return plain(rawText(el));
  return '';
}

/** An Atom link's acquisition: its indirect types read depth first, its price and size. */
function acquisitionOf(link, rel, href) {
  /** @type {Acquisition} */
  const a = { href, type: attr(link, 'type'), rel, indirect: [] };
  const title = attr(link, 'title');
  if (title) a.title = title;
  const size = Number(attr(link, 'length'));
  if (attr(link, 'length') && Number.isFinite(size) && size >= 0) a.size = size;
  const price = child(link, OPDS, 'price');
  const value = price ? Number(rawText(price).trim()) : NaN;
  if (price && Number.isFinite(value)) a.price = { value, currency: attr(price, 'currencycode') || attr(price, 'currencyCode') };
  const stack = children(link, OPDS, 'indirectAcquisition').reverse();
  while (stack.length && a.indirect.length < 16) {
    const node = stack.pop();
    if (attr(node, 'type')) a.indirect.push(attr(node, 'type'));
    stack.push(...children(node, OPDS, 'indirectAcquisition').reverse());
  }
  return a;
}

/** One Atom entry: a book (an Entry) or a link to another feed (a NavLink), and its group if any. */
function atomEntry(el, base) {
  const acquisitions = [];
  let image = '', oldImage = '', thumb = '', oldThumb = '', entryPage = '', feedLink = null, group = null;
  for (const link of children(el, ATOM, 'link')) {
    const rel = attr(link, 'rel') || 'alternate';
    const type = attr(link, 'type');
    const href = resolve(link.getAttribute('href'), base);
    if (!href) continue;
    if (rel.startsWith(ACQUISITION)) acquisitions.push(acquisitionOf(link, rel, href));
    else if (rel === IMAGE) image ||= href;
    else if (rel === OLD_IMAGE) oldImage ||= href;
    else if (rel === THUMBNAIL) thumb ||= href;
    else if (rel === OLD_THUMBNAIL) oldThumb ||= href;
    else if (GROUP_RELS.includes(rel)) group ||= { href, title: attr(link, 'title') };
    else if (isEntryType(type) && (rel === 'alternate' || rel === 'self')) entryPage ||= href;
    else if (isFeedType(type) && !['self', 'up', 'start', 'related'].includes(rel)) feedLink ||= { href, type, count: count(link.getAttributeNS(THR, 'count')) };
  }
  const summary = calibreLines(textConstruct(child(el, ATOM, 'summary')));
  const content = calibreLines(textConstruct(child(el, ATOM, 'content')));
  const title = textConstruct(child(el, ATOM, 'title'));
  if (!acquisitions.length && !entryPage && feedLink) {
    /** @type {NavLink} */
    const nav = { title, href: feedLink.href, type: feedLink.type, summary: content.text || summary.text, count: feedLink.count };
    return { nav, group };
  }
  const authors = children(el, ATOM, 'author').map(a => {
    const author = { name: childText(a, ATOM, 'name') };
    const href = resolve(childText(a, ATOM, 'uri'), base);
    return href ? { ...author, href } : author;
  }).filter(a => a.name);
  if (!authors.length) for (const c of children(el, DC, 'creator')) if (rawText(c).trim()) authors.push({ name: rawText(c).trim() });
  const categories = children(el, ATOM, 'category').map(c => attr(c, 'label') || attr(c, 'term')).filter(Boolean);
  // a series element of whatever vocabulary, its number in a position or index attribute
  const seriesEl = children(el, [], 'series', true)[0] ?? null;
  const seriesName = seriesEl ? rawText(seriesEl).trim() : '';
  const position = seriesEl ? attr(seriesEl, 'position') || attr(seriesEl, 'index') : '';
  /** @type {Entry} */
  const entry = {
    id: childText(el, ATOM, 'id'),
    title,
    authors,
    summary: summary.text,
    content: content.text,
    language: childText(el, DC, 'language'),
    publisher: childText(el, DC, 'publisher'),
    published: childText(el, DC, 'issued') || childText(el, DC, 'date'),
    series: seriesName || content.series || summary.series,
    seriesIndex: seriesName ? (position && Number.isFinite(Number(position)) ? Number(position) : null)
      : content.series ? content.seriesIndex : summary.seriesIndex,
    tags: categories.length ? categories : content.tags.length ? content.tags : summary.tags,
    cover: image || oldImage,
    thumbnail: thumb || oldThumb,
    acquisitions,
    href: feedLink ? feedLink.href : '',
    entryPage,
  };
  entry.id ||= entry.entryPage || acquisitions[0]?.href || entry.title;
  return { entry, group };
}

/** The search of a feed's links: a template wins over a description to fetch. */
function searchOf(found) {
  const template = found.find(s => s.kind === 'template');
  return template || found[0] || null;
}

/** Puts an entry or navigation link in its group (by the group's address) or the feed. */
function place(feed, groups, item, group) {
  let target = feed;
  if (group) {
    target = groups.get(group.href);
    if (!target) groups.set(group.href, target = { title: group.title, href: group.href, entries: [], navigation: [] });
  }
  if (item.entry) target.entries.push(item.entry);
  else target.navigation.push(item.nav);
}

function emptyFeed(url) {
  /** @type {Feed} */
  const feed = { url: url || '', title: '', kind: 'navigation', entries: [], navigation: [], facets: [], groups: [], next: '', previous: '', start: '', up: '', search: null };
  return feed;
}

function atomFeed(root, url) {
  const isFeed = root.localName === 'feed' && inNs(root, ATOM);
  const isEntry = root.localName === 'entry' && inNs(root, ATOM);
  if (!isFeed && !isEntry) throw new CatalogError('not-a-feed');
  const feed = emptyFeed(url);
  const groups = new Map();
  if (isEntry) {
    place(feed, groups, atomEntry(root, url), null);
    feed.title = feed.entries[0]?.title || feed.navigation[0]?.title || '';
    feed.kind = feed.entries.length ? 'acquisition' : 'navigation';
    return feed;
  }
  feed.title = textConstruct(child(root, ATOM, 'title'));
  let declared = '';
  const searches = [];
  for (const link of children(root, ATOM, 'link')) {
    const rel = attr(link, 'rel') || 'alternate';
    const type = attr(link, 'type');
    if (rel === 'search') {
      if (baseType(type) === 'application/opensearchdescription+xml') {
        const href = resolve(link.getAttribute('href'), url);
        if (href) searches.push({ kind: 'opensearch', href });
      } else if (/\{searchTerms\??\}|%7BsearchTerms/i.test(link.getAttribute('href') || '')) {
        const href = resolveTemplate(link.getAttribute('href'), url);
        if (href) searches.push({ kind: 'template', href });
      }
      continue;
    }
    const href = resolve(link.getAttribute('href'), url);
    if (!href) continue;
    if (rel === 'self') declared = (/kind\s*=\s*(navigation|acquisition)/i.exec(type) || [])[1]?.toLowerCase() || '';
    else if (rel === 'next') feed.next ||= href;
    else if (rel === 'previous' || rel === 'prev') feed.previous ||= href;
    else if (rel === 'start') feed.start ||= href;
    else if (rel === 'up') feed.up ||= href;
    else if (rel === FACET) {
      feed.facets.push({
        group: (link.getAttributeNS(OPDS[0], 'facetGroup') || '').trim(),
        title: attr(link, 'title'),
        href,
        active: (link.getAttributeNS(OPDS[0], 'activeFacet') || '').trim() === 'true',
        count: count(link.getAttributeNS(THR, 'count')),
      });
    }
  }
  feed.search = searchOf(searches);
  for (const el of children(root, ATOM, 'entry')) {
    const { group, ...item } = atomEntry(el, url);
    place(feed, groups, item, group);
  }
  feed.groups = [...groups.values()];
  const books = feed.entries.length || feed.groups.some(g => g.entries.length);
  feed.kind = declared === 'acquisition' || declared === 'navigation' ? declared : books ? 'acquisition' : 'navigation';
  return feed;
}

/* ---------- JSON (OPDS 2.0) ---------- */

const isObject = v => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = v => (Array.isArray(v) ? v : v === undefined || v === null ? [] : [v]);
const relsOf = link => list(link.rel).filter(r => typeof r === 'string');
const links = v => list(v).filter(l => isObject(l) && typeof l.href === 'string');
const number = v => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A string or a language map ({"zh-Hant": …, "en": …}) as one string, Chinese first. */
function str(v) {
  if (typeof v === 'string') return v.trim();
  if (typeof v === 'number') return String(v);
  if (!isObject(v)) return '';
  for (const lang of ['zh-Hant', 'zh-TW', 'zh-HK', 'zh', 'zh-Hans', 'zh-CN', 'en']) if (typeof v[lang] === 'string') return v[lang].trim();
  const first = Object.values(v).find(x => typeof x === 'string');
  return first ? first.trim() : '';
}

/** Contributors (a name, an object with a name, or a list of either) as {name, href?}. */
function contributors(v, base) {
  return list(v).map(c => {
    if (typeof c === 'string') return { name: c.trim() };
    if (!isObject(c)) return { name: '' };
    const href = links(c.links).map(l => resolve(l.href, base)).find(Boolean);
    return href ? { name: str(c.name), href } : { name: str(c.name) };
  }).filter(c => c.name);
}

/** A JSON link's acquisition, its indirect types read depth first. */
function jsonAcquisition(link, rel, href) {
  const props = isObject(link.properties) ? link.properties : {};
  /** @type {Acquisition} */
  const a = { href, type: typeof link.type === 'string' ? link.type : '', rel, indirect: [] };
  if (str(link.title)) a.title = str(link.title);
  const size = number(props.size ?? props.length);
  if (size !== null && size >= 0) a.size = size;
  if (isObject(props.price) && number(props.price.value) !== null) a.price = { value: props.price.value, currency: str(props.price.currency) };
  const stack = list(props.indirectAcquisition).slice().reverse();
  while (stack.length && a.indirect.length < 16) {
    const node = stack.pop();
    if (!isObject(node)) continue;
    if (typeof node.type === 'string') a.indirect.push(node.type);
    stack.push(...list(node.child).slice().reverse());
  }
  return a;
}

/** One OPDS 2.0 publication as an Entry. */
function jsonEntry(pub, base) {
  const meta = isObject(pub.metadata) ? pub.metadata : {};
  const acquisitions = [];
  let entryPage = '', href = '';
  for (const link of links(pub.links)) {
    const url = resolve(link.href, base);
    if (!url) continue;
    const rels = relsOf(link);
    const acq = rels.find(r => r.startsWith(ACQUISITION));
    if (acq) acquisitions.push(jsonAcquisition(link, acq, url));
    else if (isEntryType(link.type) && (rels.includes('self') || rels.includes('alternate') || !rels.length)) entryPage ||= url;
    else if (isFeedType(link.type)) href ||= url;
  }
  const images = links(pub.images).map(i => ({ ...i, url: resolve(i.href, base), width: number(i.width) ?? number(i.height) ?? 0 }))
    .filter(i => i.url);
  // the cover is the image so named or else the widest, the thumbnail the one so named or else the narrowest
  const cover = images.find(i => relsOf(i).some(r => r === IMAGE || r === 'cover'))
    || images.reduce((a, b) => (!a || b.width > a.width ? b : a), null);
  const small = images.find(i => relsOf(i).includes(THUMBNAIL))
    || images.reduce((a, b) => (!a || (b.width && b.width < a.width) ? b : a), null);
  const series = list(isObject(meta.belongsTo) ? meta.belongsTo.series : null).map(s => (typeof s === 'string' ? { name: s } : s)).find(isObject);
  const subjects = list(meta.subject).map(s => (typeof s === 'string' ? s.trim() : isObject(s) ? str(s.name) || str(s.code) : '')).filter(Boolean);
  /** @type {Entry} */
  const entry = {
    id: str(meta.identifier),
    title: plain(str(meta.title)),
    authors: contributors(meta.author, base),
    summary: plain(str(meta.description)),
    content: '',
    language: list(meta.language).map(str).find(Boolean) || '',
    publisher: contributors(meta.publisher, base).map(p => p.name).join(', '),
    published: str(meta.published),
    series: series ? str(series.name) : '',
    seriesIndex: series ? number(series.position) : null,
    tags: subjects,
    cover: cover ? cover.url : '',
    thumbnail: small && small !== cover ? small.url : '',
    acquisitions,
    href,
    entryPage,
  };
  entry.id ||= entry.entryPage || acquisitions[0]?.href || entry.title;
  return entry;
}

/** OPDS 2.0 navigation links. */
function jsonNavigation(v, base) {
  return links(v).map(l => {
    const props = isObject(l.properties) ? l.properties : {};
    return { title: plain(str(l.title)), href: resolve(l.href, base), type: typeof l.type === 'string' ? l.type : '', summary: '', count: number(props.numberOfItems) };
  }).filter(l => l.href);
}

function jsonFeed(doc, url) {
  if (!isObject(doc) || !isObject(doc.metadata)) throw new CatalogError('not-a-feed');
  const hasLists = ['publications', 'navigation', 'groups'].some(k => Array.isArray(doc[k]));
  const ownLinks = links(doc.links);
  const single = !hasLists && ownLinks.some(l => relsOf(l).some(r => r.startsWith(ACQUISITION)));
  if (!hasLists && !single && !Array.isArray(doc.links)) throw new CatalogError('not-a-feed');
  const feed = emptyFeed(url);
  feed.title = plain(str(doc.metadata.title));
  if (single) {
    feed.entries.push(jsonEntry(doc, url));
    feed.kind = 'acquisition';
    return feed;
  }
  const searches = [];
  for (const link of ownLinks) {
    const rels = relsOf(link);
    if (rels.includes('search')) {
      if (baseType(link.type) === 'application/opensearchdescription+xml') {
        const href = resolve(link.href, url);
        if (href) searches.push({ kind: 'opensearch', href });
      } else if (link.templated === true || /\{/.test(link.href)) {
        const href = resolveTemplate(link.href, url);
        if (href) searches.push({ kind: 'template', href });
      }
      continue;
    }
    const href = resolve(link.href, url);
    if (!href) continue;
    if (rels.includes('next')) feed.next ||= href;
    if (rels.includes('previous') || rels.includes('prev')) feed.previous ||= href;
    if (rels.includes('start')) feed.start ||= href;
    if (rels.includes('up')) feed.up ||= href;
  }
  feed.search = searchOf(searches);
  feed.entries = list(doc.publications).filter(isObject).map(p => jsonEntry(p, url));
  feed.navigation = jsonNavigation(doc.navigation, url);
  for (const facet of list(doc.facets).filter(isObject)) {
    const group = str(isObject(facet.metadata) ? facet.metadata.title : '');
    for (const l of links(facet.links)) {
      const href = resolve(l.href, url);
      const props = isObject(l.properties) ? l.properties : {};
      if (href) feed.facets.push({ group, title: plain(str(l.title)), href, active: relsOf(l).includes('self'), count: number(props.numberOfItems) });
    }
  }
  feed.groups = list(doc.groups).filter(isObject).map(g => ({
    title: plain(str(isObject(g.metadata) ? g.metadata.title : '')),
    href: links(g.links).filter(l => relsOf(l).includes('self')).map(l => resolve(l.href, url)).find(Boolean) || '',
    entries: list(g.publications).filter(isObject).map(p => jsonEntry(p, url)),
    navigation: jsonNavigation(g.navigation, url),
  }));
  const books = feed.entries.length || feed.groups.some(g => g.entries.length);
  feed.kind = books ? 'acquisition' : 'navigation';
  return feed;
}

/* ---------- entry points ---------- */

/**
 * Reads a catalog answer: OPDS 1.2 (Atom) or OPDS 2.0 (JSON), told by the media type or else
 * by the first character. Links are resolved against `url`.
 * @param {string} text
 * @param {{url: string, type?: string}} where
 * @param {ParserOptions} [options]
 * @returns {Feed}
 * @throws {CatalogError}
 */
export function parseFeed(text, { url, type = '' }, { DOMParser: DOMParserImpl } = {}) {
  if (typeof text !== 'string') throw new CatalogError('not-a-feed');
  checkSize(text);
  const body = text.replace(/^\ufeff/, '');
  const first = (/\S/.exec(body) || [''])[0];
  const t = baseType(type);
  const json = t.endsWith('json') || (!t.endsWith('xml') && (first === '{' || first === '['));
  if (json) {
    let doc;
    try {
      doc = JSON.parse(body);
    } catch {
      throw new CatalogError('malformed');
    }
    return jsonFeed(doc, url);
  }
  if (first !== '<') throw new CatalogError(t.endsWith('xml') ? 'malformed' : 'not-a-feed');
  return atomFeed(parseXml(body, DOMParserImpl), url);
}

/**
 * The search template of an OpenSearch description: its Url of an Atom (or OPDS) type whose
 * template holds {searchTerms}, resolved against `url`.
 * @param {string} text
 * @param {{url: string}} where
 * @param {ParserOptions} [options]
 * @returns {string}
 * @throws {CatalogError}
 */
export function parseOpenSearch(text, { url }, { DOMParser: DOMParserImpl } = {}) {
  if (typeof text !== 'string') throw new CatalogError('not-a-feed');
  checkSize(text);
  const root = parseXml(text.replace(/^\ufeff/, ''), DOMParserImpl);
  const noSearch = new CatalogError('not-a-feed', '這個書庫的搜尋說明讀不懂，暫時不能搜尋。');
  if (root.localName !== 'OpenSearchDescription') throw noSearch;
  const urls = children(root, OPENSEARCH, 'Url').filter(u => /\{searchTerms\??\}/.test(u.getAttribute('template') || ''));
  const rank = u => {
    const type = attr(u, 'type').toLowerCase();
    return type.startsWith('application/atom+xml') ? (/kind\s*=\s*acquisition/.test(type) ? 0 : 1) : baseType(type) === 'application/opds+json' ? 2 : 3;
  };
  const best = urls.filter(u => rank(u) < 3).sort((a, b) => rank(a) - rank(b))[0];
  const href = best ? resolveTemplate(best.getAttribute('template'), url) : '';
  if (!href) throw noSearch;
  return href;
}
