// FictionBook 2: one XML file with the book's metadata, one or more bodies of nested sections
// and its images as base64 `binary` elements. `makeFB2` turns it into a Book: every top-level
// part of the first body becomes one XHTML section document, every further body (notes,
// comments) one non-linear section; images become inline data URLs and note references
// note links that the engine recognises.

import { parseMarkup } from './safe-xml.js';

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').Section} Section */
/** @typedef {import('./book.js').TOCItem} TOCItem */

const NS = {
  XHTML: 'http://www.w3.org/1999/xhtml',
  XLINK: 'http://www.w3.org/1999/xlink',
  EPUB: 'http://www.idpf.org/2007/ops',
};

// The declared encoding at the very start of the text, for a document the parser gave none for.
const XML_DECL_RE = /^<\?xml\s+version\s*=\s*(["'])1\.\d+\1\s+encoding\s*=\s*["']([A-Za-z0-9._-]+)["']/;

const STYLE = `@namespace epub "${NS.EPUB}";
body > img, section > img { display: block; margin: auto; }
.title h1 { text-align: center; }
body > section > .title, body.notesBodyType > .title { margin: 3em 0; }
body.notesBodyType > section .title h1 { text-align: start; }
body.notesBodyType > section .title { margin: 1em 0; }
p { text-indent: 1em; margin: 0; }
:not(p) + p, p:first-child { text-indent: 0; }
.poem p { text-indent: 0; margin: 1em 0; }
.text-author, .date { text-align: end; }
.text-author:before { content: "\\2014"; }
table { border-collapse: collapse; }
td, th { padding: .25em; }
a[epub|type~="noteref"] { font-size: .75em; vertical-align: super; }
body:not(.notesBodyType) > .title, body:not(.notesBodyType) > .epigraph { margin: 3em 0; }
`;

/** @type {string | null} made on first use and kept for the life of the page */
let styleURL = null;
const getStyleURL = () => (styleURL ??= URL.createObjectURL(new Blob([STYLE], { type: 'text/css' })));

/** ASCII white space collapsed and trimmed. @param {string | null | undefined} s */
const normalize = s => (s ?? '').replace(/[\t\n\f\r ]+/g, ' ').trim();

// Characters XML 1.0 does not allow. Converters leave terminal escape sequences and other
// control characters in FictionBook text; the parser would stop at the first one and give only
// the book up to there, so they are dropped before parsing.
const INVALID_XML_CHAR_RE = /[^\t\n\r\x20-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;

/**
 * Parses XML text without the characters XML does not allow; fails when it is still not
 * well-formed (an entity loop, a broken tag), rather than giving the part before the fault.
 * @param {string} text
 */
function parseWellFormed(text) {
  INVALID_XML_CHAR_RE.lastIndex = 0;
  const clean = INVALID_XML_CHAR_RE.test(text) ? text.replace(INVALID_XML_CHAR_RE, '') : text;
  const doc = parseMarkup(clean, 'application/xml');
  const error = doc.getElementsByTagName('parsererror')[0];
  if (error) throw new Error(`Malformed XML: ${normalize(error.textContent).slice(0, 200)}`);
  return doc;
}

/**
 * Parses FictionBook bytes: as UTF-8 first, then again in the encoding the document declares
 * when that is not UTF-8. Fails with the decoder's error for an encoding the platform lacks,
 * and for text that is not well-formed XML.
 * @param {Blob} blob
 * @returns {Promise<Document>}
 */
export async function parseXML(blob) {
  const buffer = await blob.arrayBuffer();
  const text = new TextDecoder('utf-8').decode(buffer);
  const declared = text.match(XML_DECL_RE)?.[2];
  /** @type {Document | null} */
  let doc = null;
  let failure = null;
  try {
    doc = parseWellFormed(text);
  } catch (e) {
    // text in another encoding may be malformed as UTF-8 only; its declaration decides
    if (!declared || declared.toLowerCase() === 'utf-8') throw e;
    failure = e;
  }
  const encoding = /** @type {any} */ (doc)?.xmlEncoding || declared;
  if (encoding && encoding.toLowerCase() !== 'utf-8') {
    return parseWellFormed(new TextDecoder(encoding).decode(buffer));
  }
  if (!doc) throw failure;
  return doc;
}

// ---------------------------------------------------------------------------------------------
// Element mapping. A mapping names, per FB2 element, the output element and the mapping of its
// children (SAME: the mapping in force), optionally the attributes copied over; a function
// builds the output itself. Elements a mapping does not list vanish with their content.

const SAME = Symbol('same');

/**
 * @typedef {[string, (Mapping | typeof SAME)?, string[]?] | ((node: Element) => Node | null)} Rule
 * @typedef {{ [name: string]: Rule }} Mapping
 */

/** Converts an FB2 tree into XHTML elements of one output document. */
class Converter {
  /** @param {Document} fb2 */
  constructor(fb2) {
    this.fb2 = fb2;
    this.doc = document.implementation.createDocument(NS.XHTML, 'html', null);
    /** @type {Map<string, Element>} every binary by id, whether or not the id is a valid XML id */
    this.binaries = new Map();
    for (const bin of fb2.getElementsByTagName('binary')) {
      const id = bin.getAttribute('id');
      if (id != null && !this.binaries.has(id)) this.binaries.set(id, bin);
    }
    /** @type {Mapping} */
    const inline = {
      strong: ['strong', SAME], emphasis: ['em', SAME], style: ['span', SAME],
      a: node => this.link(node, inline),
      strikethrough: ['s', SAME], sub: ['sub', SAME], sup: ['sup', SAME], code: ['code', SAME],
      image: node => this.image(node),
    };
    /** @type {Mapping} */
    const title = { p: ['h1', inline], 'empty-line': ['br'] };
    /** @type {Mapping} */
    const table = {
      tr: ['tr', { th: ['th', inline, ['colspan', 'rowspan', 'align', 'valign']], td: ['td', inline, ['colspan', 'rowspan', 'align', 'valign']] }, ['align']],
    };
    /** @type {Mapping} */
    const section = {};
    /** @type {Mapping} */
    const poem = {
      epigraph: ['blockquote', section], subtitle: ['h2', inline], 'text-author': ['p', inline],
      date: ['p', inline], stanza: node => this.stanza(node, inline),
    };
    Object.assign(section, {
      title: ['header', title], epigraph: ['blockquote', SAME], image: node => this.image(node),
      annotation: ['aside', SAME], section: ['section', SAME], p: ['p', inline],
      poem: ['blockquote', poem], subtitle: ['h2', inline], cite: ['blockquote', SAME],
      'empty-line': ['br'], table: ['table', table], 'text-author': ['p', inline],
    });
    /** @type {Mapping} */
    const body = {
      image: node => this.image(node), title: ['section', title],
      epigraph: ['section', section], section: ['section', section],
    };
    this.mappings = { inline, title, section, body };
  }

  /**
   * The output of one FB2 node under a mapping, or null when the mapping drops it.
   * @param {Node} node @param {Mapping} mapping
   * @returns {Node | null}
   */
  convert(node, mapping) {
    switch (node.nodeType) {
      case Node.TEXT_NODE: return this.doc.createTextNode(node.nodeValue ?? '');
      case Node.CDATA_SECTION_NODE: return this.doc.createCDATASection(node.nodeValue ?? '');
      case Node.COMMENT_NODE: return this.doc.createComment(node.nodeValue ?? '');
      case Node.ELEMENT_NODE: break;
      default: return null;
    }
    const el = /** @type {Element} */ (node);
    const rule = Object.hasOwn(mapping, el.localName) ? mapping[el.localName] : undefined;
    if (!rule) return null;
    if (typeof rule === 'function') return rule(el);
    const [name, children, attributes] = rule;
    const out = this.element(name, el);
    for (const attr of attributes ?? []) {
      const value = el.getAttribute(attr);
      if (value) out.setAttribute(attr, value);
    }
    if (children) this.append(out, el, children === SAME ? mapping : children);
    return out;
  }

  /** @param {Element} out @param {Element} el @param {Mapping} mapping */
  append(out, el, mapping) {
    for (let child = el.firstChild; child; child = child.nextSibling) {
      const converted = this.convert(child, mapping);
      if (converted) out.appendChild(converted);
    }
    return out;
  }

  /**
   * A new output element with the FB2 element's id and a class named after it.
   * @param {string} name @param {Element} from
   */
  element(name, from) {
    const out = this.doc.createElementNS(NS.XHTML, name);
    const id = from.getAttribute('id');
    if (id) out.setAttribute('id', id);
    out.setAttribute('class', from.localName);
    return out;
  }

  /** @param {Element} el */
  href(el) {
    return el.getAttributeNS(NS.XLINK, 'href') ?? el.getAttribute('l:href') ?? el.getAttribute('xlink:href');
  }

  /**
   * The source of an image href: a data URL of the binary it names, else the href as written.
   * @param {string | null} href
   */
  source(href) {
    if (!href) return 'data:,';
    const hash = href.indexOf('#');
    if (hash < 0) return href;
    const bin = this.binaries.get(href.slice(hash + 1));
    if (!bin) return href;
    const type = bin.getAttribute('content-type') ?? '';
    return `data:${type};base64,${(bin.textContent ?? '').replace(/\s+/g, '')}`;
  }

  /** @param {Element} el */
  image(el) {
    const img = this.element('img', el);
    const alt = el.getAttribute('alt');
    const title = el.getAttribute('title');
    if (alt) img.setAttribute('alt', alt);
    if (title) img.setAttribute('title', title);
    img.setAttribute('src', this.source(this.href(el)));
    return img;
  }

  /** @param {Element} el @param {Mapping} inline */
  link(el, inline) {
    const a = this.element('a', el);
    const href = this.href(el);
    if (href != null) a.setAttribute('href', href);
    if (el.getAttribute('type') === 'note') a.setAttributeNS(NS.EPUB, 'epub:type', 'noteref');
    return this.append(a, el, inline);
  }

  /** A stanza: its title and subtitle, then each verse's text followed by a line break. */
  stanza(/** @type {Element} */ el, /** @type {Mapping} */ inline) {
    const out = this.element('p', el);
    for (const child of el.children) {
      if (child.localName === 'title') {
        out.append(this.convert(child, { title: ['header', { p: ['strong', inline], 'empty-line': ['br'] }] }) ?? '');
      } else if (child.localName === 'subtitle') {
        out.append(this.convert(child, { subtitle: ['p', inline] }) ?? '');
      }
    }
    for (const child of el.children) {
      if (child.localName !== 'v') continue;
      out.append(this.doc.createTextNode(child.textContent ?? ''), this.doc.createElementNS(NS.XHTML, 'br'));
    }
    return out;
  }
}

// ---------------------------------------------------------------------------------------------
// Metadata

/** @param {Element | null | undefined} el */
const textOf = el => normalize(el?.textContent);

/**
 * A person: the nickname alone when there is one, else a contributor with the full name and
 * the sort form "last, first middle" (null without a last name).
 * @param {Element} el
 */
function person(el) {
  const child = (/** @type {string} */ name) => textOf([...el.children].find(c => c.localName === name));
  const nickname = child('nickname');
  if (nickname) return nickname;
  const [first, middle, last] = ['first-name', 'middle-name', 'last-name'].map(child);
  return {
    name: [first, middle, last].filter(Boolean).join(' '),
    sortAs: last ? `${last}, ${[first, middle].filter(Boolean).join(' ')}` : null,
  };
}

/** @param {Element | null} el */
const dateOf = el => (el ? el.getAttribute('value') || textOf(el) : undefined);

/**
 * Finders for the metadata's descendant paths ("title-info author"): the first step names one of
 * the description's containers, which are collected in one walk of the book; each path is then
 * looked up inside them only, instead of walking the whole book (megabytes of text) per path.
 * Matches come in document order, each once, as a query of the whole document gives them.
 * @param {Document} fb2
 */
function infoFinder(fb2) {
  const containers = [...fb2.querySelectorAll('title-info, document-info, publish-info')];
  /** @param {string} path @returns {Element[]} */
  const all = path => {
    const space = path.indexOf(' ');
    const [container, rest] = [path.slice(0, space), path.slice(space + 1)];
    /** @type {Set<Element>} */
    const found = new Set();
    for (const c of containers) {
      if (c.localName === container) for (const el of c.querySelectorAll(`:scope ${rest}`)) found.add(el);
    }
    return [...found];
  };
  /** @param {string} path @returns {Element | null} */
  const first = path => all(path)[0] ?? null;
  return { first, all };
}

/** @param {Converter} converter @param {ReturnType<typeof infoFinder>} info */
function readMetadata(converter, info) {
  const $ = info.first;
  const $$ = info.all;
  const annotation = $('title-info annotation');
  let description = null;
  if (annotation) {
    const div = converter.doc.createElementNS(NS.XHTML, 'div');
    converter.append(div, annotation, converter.mappings.section);
    description = div.innerHTML;
  }
  /** @param {any} p */
  const asContributor = p => (typeof p === 'string' ? { name: p } : p);
  return {
    title: textOf($('title-info book-title')),
    identifier: textOf($('document-info id')),
    language: textOf($('title-info lang')),
    author: $$('title-info author').map(person),
    translator: $$('title-info translator').map(person),
    contributor: [
      ...$$('document-info author').map(person).map(asContributor),
      ...$$('document-info program-used').map(el => ({ name: textOf(el) })),
    ].map(c => ({ ...c, role: 'bkp' })),
    publisher: textOf($('publish-info publisher')),
    published: dateOf($('title-info date')),
    modified: dateOf($('document-info date')),
    description,
    subject: $$('title-info genre').map(textOf),
  };
}

/** A data URL's content as a Blob of its media type, or null for anything else. @param {string} src */
function blobOfDataURL(src) {
  const match = src.match(/^data:([^,;]*)((?:;[^,;]*)*),(.*)$/s);
  if (!match) return null;
  const [, type, params, data] = match;
  if (params.includes(';base64')) {
    try {
      const raw = atob(data);
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
      return new Blob([bytes], { type });
    } catch {
      return null;
    }
  }
  return new Blob([decodeURIComponent(data)], { type });
}

// ---------------------------------------------------------------------------------------------

const serializer = new XMLSerializer();

/**
 * A section document around one converted element: an XHTML page linking the style sheet,
 * whose body holds the element, or is the element itself when it is a converted body.
 * @param {Element} part
 */
function sectionDocument(part) {
  const markup = serializer.serializeToString(part);
  const body = part.localName === 'body' ? markup : `<body>${markup}</body>`;
  return `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="${NS.XHTML}"><head>`
    + `<link href="${getStyleURL()}" rel="stylesheet" type="text/css"/></head>${body}</html>`;
}

/** @param {Element} part */
function titleOf(part) {
  const first = part.querySelector('.title, .subtitle, p');
  if (first) return normalize(first.textContent);
  return part.classList.contains('title') ? normalize(part.textContent) : '';
}

/**
 * Opens a FictionBook file as a Book. Fails for an encoding the platform does not know and for
 * XML that is not FictionBook (no body).
 * @param {Blob} blob
 * @returns {Promise<Book>}
 */
export async function makeFB2(blob) {
  const fb2 = await parseXML(blob);
  const converter = new Converter(fb2);
  const bodies = [...fb2.getElementsByTagName('body')].filter(b => b.parentElement === fb2.documentElement);
  const fictionBook = fb2.documentElement?.localName === 'FictionBook';
  if (!fictionBook || !bodies.length) throw new Error('Not a FictionBook document');
  const [first, ...others] = bodies.map(body =>
    /** @type {Element} */ (converter.convert(body, { body: ['body', converter.mappings.body] })));

  /** @type {{ element: Element, linear?: string, subitems: TOCItem[] }[]} */
  const parts = [];
  for (const element of first.children) {
    /** @type {TOCItem[]} */
    const subitems = [];
    const heads = [...element.querySelectorAll(':scope > section > header.title')];
    heads.forEach((head, i) => {
      head.setAttribute('data-ink-id', String(i));
      subitems.push({ label: normalize(head.textContent), href: '' });
    });
    parts.push({ element, subitems });
  }
  for (const element of others) {
    element.classList.add('notesBodyType');
    parts.push({ element, linear: 'no', subitems: [] });
  }

  /** @type {Map<string, number>} */
  const ids = new Map();
  /** @type {Map<number, string>} section URLs made so far */
  const urls = new Map();
  let destroyed = false;
  const encoder = new TextEncoder();
  let scratch = new Uint8Array(0);
  /** @type {Section[]} */
  const sections = parts.map(({ element, linear }, index) => {
    const markup = sectionDocument(element);
    // the byte size a Blob of the document would have, without making the Blob: in WebKitGTK
    // making a Blob per section and reading its size costs more than all the rest of this loop
    if (scratch.length < markup.length * 3) scratch = new Uint8Array(markup.length * 3);
    const bytes = encoder.encodeInto(markup, scratch).written;
    let srcLength = 0;
    for (const el of element.querySelectorAll('[src]')) srcLength += el.getAttribute('src')?.length ?? 0;
    for (const el of [element, ...element.querySelectorAll('[id]')]) {
      const id = el.getAttribute('id');
      if (id) ids.set(id, index);
    }
    /** @type {Section} */
    const section = {
      id: index,
      // the document's URL is made on first load; after destroy it is born dead
      load: () => {
        let url = urls.get(index);
        if (url) return url;
        url = URL.createObjectURL(new Blob([markup], { type: 'application/xhtml+xml' }));
        if (destroyed) URL.revokeObjectURL(url);
        else urls.set(index, url);
        return url;
      },
      createDocument: () => new DOMParser().parseFromString(markup, 'application/xhtml+xml'),
      size: bytes - srcLength,
    };
    if (linear) section.linear = linear;
    return section;
  });
  scratch = new Uint8Array(0);

  /** @type {TOCItem[]} */
  const toc = parts.map(({ element, subitems }, index) => ({
    label: titleOf(element),
    href: String(index),
    subitems: subitems.length ? subitems.map((item, i) => ({ ...item, href: `${index}#${i}` })) : null,
  }));

  const info = infoFinder(fb2);
  const coverHref = info.first('title-info coverpage image');
  const metadata = readMetadata(converter, info);
  /** @param {Document} doc @param {any} n */
  const byInkId = (doc, n) => doc.querySelector(`[data-ink-id="${CSS.escape(String(n))}"]`);

  return {
    metadata,
    sections,
    toc,
    getCover() {
      if (!coverHref) return null;
      const src = converter.source(converter.href(coverHref));
      // only the book's own binaries: a cover elsewhere would be a request the book chose
      return src.startsWith('data:') ? blobOfDataURL(src) : null;
    },
    resolveHref(href) {
      const hash = href.indexOf('#');
      const [before, after] = hash < 0 ? [href, null] : [href.slice(0, hash), href.slice(hash + 1)];
      if (before) {
        const index = Number(before);
        return after == null ? { index } : { index, anchor: (/** @type {Document} */ doc) => byInkId(doc, after) };
      }
      if (after == null) return null;
      const index = ids.get(after);
      if (index == null) return null;
      return { index, anchor: (/** @type {Document} */ doc) => doc.getElementById(after) };
    },
    splitTOCHref: href => (href == null ? [] : href.split('#').map(Number)),
    getTOCFragment: byInkId,
    isExternal: href => /^\w+:/i.test(href),
    destroy() {
      destroyed = true;
      for (const url of urls.values()) URL.revokeObjectURL(url);
      urls.clear();
    },
  };
}
