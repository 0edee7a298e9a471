// EPUB loader: turns an EPUB container (EPUB 2 or 3) into a Book. It reads the container file,
// the package document (manifest, spine, guide, metadata), the navigation document or the NCX,
// the encryption file and the reading-system display options; section documents and the
// resources they refer to are turned into Blob URLs on demand by the resource loader below,
// which rewrites references inside textual resources and restores obfuscated fonts.
//
// The loader is built over three container operations supplied by the book opener
// (`loadText`, `loadBlob`, `getSize`, all keyed by an entry path without a leading slash) and an
// optional `sha1`.
//
// It is one unit: the package's manifest, spine, metadata and navigation, and the resource
// loader that resolves references against that manifest, read and write the same package state.
import * as CFI from './epubcfi.js';
import { pageSpreadOf } from './page-spread.js';
import { parseMarkup } from './safe-xml.js';

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').Section} Section */
/** @typedef {import('./book.js').TOCItem} TOCItem */
/** @typedef {import('./book.js').Landmark} Landmark */
/** @typedef {import('./book.js').BookMetadata} BookMetadata */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */

/**
 * One `item` of the manifest. Attribute names are camel-cased (`media-type` → `mediaType`).
 * `mediaType` may change from XHTML to "text/html" when the document turns out not to be
 * well-formed; it then stays so for the rest of the book's life.
 * @typedef {{ href: string, id: string, mediaType: string, properties?: string[],
 *   mediaOverlay?: string, [key: string]: any }} ManifestItem
 */

/**
 * The container operations the loader is built over.
 * @typedef {object} ContainerLoader
 * @property {(path: string) => (string | null | Promise<string | null>)} loadText
 * @property {(path: string, type?: string) => (Blob | null | Promise<Blob | null>)} loadBlob
 * @property {(path: string) => (number | Promise<number>)} getSize
 * @property {(text: string) => (ArrayBuffer | Uint8Array | Promise<ArrayBuffer | Uint8Array>)} [sha1]
 *   SHA-1 digest of the UTF-8 encoding of a text; by default Web Crypto computes it
 */

const NS = {
  CONTAINER: 'urn:oasis:names:tc:opendocument:xmlns:container',
  XHTML: 'http://www.w3.org/1999/xhtml',
  OPF: 'http://www.idpf.org/2007/opf',
  EPUB: 'http://www.idpf.org/2007/ops',
  DC: 'http://purl.org/dc/elements/1.1/',
  DCTERMS: 'http://purl.org/dc/terms/',
  ENC: 'http://www.w3.org/2001/04/xmlenc#',
  NCX: 'http://www.daisy.org/z3986/2005/ncx/',
  XLINK: 'http://www.w3.org/1999/xlink',
  SMIL: 'http://www.w3.org/ns/SMIL',
  SVG: 'http://www.w3.org/2000/svg',
  XML: 'http://www.w3.org/XML/1998/namespace',
};

const MIME = {
  XML: 'application/xml',
  NCX: 'application/x-dtbncx+xml',
  XHTML: 'application/xhtml+xml',
  HTML: 'text/html',
  CSS: 'text/css',
  SVG: 'image/svg+xml',
  JS: /\/(x-)?(javascript|ecmascript)/,
};

const PACKAGE_TYPE = 'application/oebps-package+xml';

/** Media types of the documents the reader shows as sections. */
const CONTENT_TYPES = [MIME.XHTML, MIME.HTML, MIME.SVG];

/**
 * The first item of a manifest item's fallback chain (the item itself included) that is a
 * document the reader shows; null when the chain has none or loops before reaching one.
 * @param {ManifestItem} item
 * @param {(id: string) => ManifestItem | undefined} byID
 * @returns {ManifestItem | null}
 */
function contentItem(item, byID) {
  const seen = new Set();
  for (let it = item; it && !seen.has(it); it = it.fallback ? byID(it.fallback) : undefined) {
    if (CONTENT_TYPES.includes(it.mediaType)) return it;
    seen.add(it);
  }
  return null;
}

/**
 * A section that stands in for a spine item nothing can show: a short page naming it.
 * @param {ManifestItem} item
 */
function placeholderSection(item) {
  const esc = (/** @type {string} */ t) => t.replace(/[&<>"]/g, c => `&#${c.charCodeAt(0)};`);
  const text = `<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>${esc(item.href)}</title></head>`
    + `<body><p>無法顯示這一節：${esc(item.href)}（${esc(item.mediaType || '未知格式')}）</p></body></html>`;
  let url = '';
  return {
    load: () => (url ||= URL.createObjectURL(new Blob([text], { type: MIME.XHTML }))),
    unload: () => { if (url) URL.revokeObjectURL(url); url = ''; },
    createDocument: () => new DOMParser().parseFromString(text, 'application/xhtml+xml'),
  };
}

// Reserved prefixes of property values (EPUB 3.3); a package's `prefix` attribute adds to them.
const PREFIX = {
  a11y: 'http://www.idpf.org/epub/vocab/package/a11y/#',
  dcterms: 'http://purl.org/dc/terms/',
  marc: 'http://id.loc.gov/vocabulary/',
  media: 'http://www.idpf.org/epub/vocab/overlays/#',
  onix: 'http://www.editeur.org/ONIX/book/codelists/current.html#',
  rendition: 'http://www.idpf.org/vocab/rendition/#',
  schema: 'http://schema.org/',
  xsd: 'http://www.w3.org/2001/XMLSchema#',
  msv: 'http://www.idpf.org/epub/vocab/structure/magazine/#',
  prism: 'http://www.prismstandard.org/specifications/3.0/PRISM_CV_Spec_3.0.htm#',
};

const MARC_RELATORS = PREFIX.marc + 'relators';
const ONIX_CODELIST5 = PREFIX.onix + 'codelist5';

// MARC relator code → metadata key.
const RELATORS = {
  art: 'artist', aut: 'author', clr: 'colorist', edt: 'editor',
  ill: 'illustrator', nrt: 'narrator', trl: 'translator', pbl: 'publisher',
};

// ONIX code list 5 (product identifier type) → URN namespace.
const ONIX5 = { '02': 'isbn', '06': 'doi', '15': 'isbn', '26': 'doi', '34': 'issn' };

// The Dublin Core element names, for telling DC elements apart in packages without namespaces.
const DC_ELEMENTS = new Set(['contributor', 'coverage', 'creator', 'date', 'description', 'format',
  'identifier', 'language', 'publisher', 'relation', 'rights', 'source', 'subject', 'title', 'type']);

const ALGORITHM = {
  IDPF: 'http://www.idpf.org/2008/embedding',
  ADOBE: 'http://ns.adobe.com/pdf/enc#RC',
};

// ---------------------------------------------------------------------------------------------
// Small helpers

/** Collapses runs of ASCII white space to one space and trims them from both ends. */
const normalizeWhitespace = str => str
  ? str.replace(/[\t\n\f\r ]+/g, ' ').replace(/^ | $/g, '')
  : '';

/** Tokens of an attribute separated by white space, or undefined without the attribute. */
const splitTokens = str => str == null ? undefined : str.split(/[\t\n\f\r ]+/).filter(Boolean);

const camel = str => str.toLowerCase().replace(/[-:](.)/g, (_, c) => c.toUpperCase());

/** An element's attributes as a record with camel-cased names. */
const attributesOf = el => Object.fromEntries(Array.from(el.attributes, a => [camel(a.name), a.value]));

const xmlLang = el => el?.getAttributeNS(NS.XML, 'lang') || el?.getAttribute('xml:lang') || null;

const epubType = el => el?.getAttributeNS(NS.EPUB, 'type') ?? el?.getAttribute('epub:type') ?? null;

const regexEscape = str => str.replace(/[-/\\^$*+?.()|[\]{}]/g, '\\$&');

const parserError = doc => doc.getElementsByTagNameNS(NS.XHTML, 'parsererror')[0]
  ?? doc.getElementsByTagName('parsererror')[0];

/** @param {string} str @param {string} type @returns {Document} */
const parseAs = (str, type) => parseMarkup(str, /** @type {DOMParserSupportedType} */ (type));

/**
 * Lookups that honour a namespace only when the document's root declares it (as its default
 * namespace or bound to a prefix); otherwise they match local names alone, so that packages and
 * navigation documents written without namespaces still open.
 * @param {Document} doc
 * @param {string} ns
 */
const childGetter = (doc, ns) => {
  const root = doc.documentElement;
  const declared = !!root && (root.namespaceURI === ns || root.getAttribute('xmlns') === ns
    || Array.from(root.attributes).some(a => a.name.startsWith('xmlns:') && a.value === ns));
  const is = declared
    ? (el, name) => el.namespaceURI === ns && el.localName === name
    : (el, name) => el.localName === name;
  return {
    declared,
    is,
    /** first child element of that name @returns {Element | undefined} */
    $: (el, name) => el ? Array.from(el.children).find(c => is(c, name)) : undefined,
    /** all child elements of that name @returns {Element[]} */
    $$: (el, name) => el ? Array.from(el.children).filter(c => is(c, name)) : [],
    /** all descendant elements of that name @returns {Element[]} */
    $$$: (el, name) => el
      ? Array.from(declared ? el.getElementsByTagNameNS(ns, name) : el.getElementsByTagNameNS('*', name))
      : [],
  };
};

/**
 * Resolves a reference against the container path of the document that holds it. The query is
 * dropped, "." and ".." are resolved, a fragment stays, and the result is URI-decoded (escapes
 * of reserved characters such as "%23" stay). A reference that cannot be resolved is returned
 * unchanged with a warning.
 * @param {string} url
 * @param {string} relativeTo
 * @returns {string}
 */
export function resolveURL(url, relativeTo) {
  try {
    if (relativeTo.includes(':')) return new URL(url, relativeTo).href;
    const root = 'https://invalid.invalid/';
    const obj = new URL(url, root + relativeTo);
    obj.search = '';
    return decodeURI(obj.href.replace(root, ''));
  } catch (e) {
    console.warn(`Could not resolve "${url}" against "${relativeTo}":`, e);
    return url;
  }
}

/**
 * True when a reference leaves the book: it begins with a scheme other than "blob".
 * @param {string} href
 */
export const isExternal = href => /^(?!blob)\w+:/i.test(href ?? '');

/** The directory part of a path, up to and including its last "/". */
const pathDirname = str => str.slice(0, str.lastIndexOf('/') + 1);

/** A path relative to a directory. */
const pathRelative = (from, to) => {
  if (!from) return to;
  const as = from.replace(/\/$/, '').split('/');
  const bs = to.replace(/\/$/, '').split('/');
  const i = (as.length > bs.length ? as : bs).findIndex((_, i) => as[i] !== bs[i]);
  return i < 0 ? '' : Array(as.length - i).fill('..').concat(bs.slice(i)).join('/');
};

/**
 * Replaces every match of a pattern with an asynchronously computed text. Matches are collected
 * first, the replacements computed one after another (so resources load in document order),
 * then substituted in match order.
 * @param {string} str
 * @param {RegExp} regex
 * @param {(...args: any[]) => Promise<string>} f
 */
const replaceSeries = async (str, regex, f) => {
  const matches = [];
  str.replace(regex, (...args) => { matches.push(args); return ''; });
  if (!matches.length) return str;
  const results = [];
  for (const args of matches) results.push(await f(...args));
  let i = 0;
  return str.replace(regex, () => results[i++]);
};

/**
 * Reads a clock value (media durations, SMIL clip times) as seconds: "h:mm:ss.s", "mm:ss", or
 * a number with an optional unit h, min, s or ms. Empty gives undefined.
 * @param {string | null | undefined} str
 * @returns {number | undefined}
 */
export function parseClock(str) {
  if (!str) return undefined;
  const parts = str.split(':').map(x => parseFloat(x));
  if (parts.length === 3) return parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (parts.length === 2) return parts[0] * 60 + parts[1];
  const m = str.trim().match(/^([\d.]+)\s*(h|min|ms|s)?$/);
  if (!m) return parseFloat(str);
  const x = parseFloat(m[1]);
  switch (m[2]) {
    case 'h': return x * 3600;
    case 'min': return x * 60;
    case 'ms': return x * 0.001;
    default: return x;
  }
}

const decodeURIComponentSafe = str => {
  try {
    return decodeURIComponent(str);
  } catch {
    return str;
  }
};

/** Finds the element a fragment names: by id, else the first element with that `name`. */
const getHTMLFragment = (doc, id) => {
  if (!doc || id == null) return null;
  return doc.getElementById(id) ?? doc.querySelector(`[name="${CSS.escape(id)}"]`);
};

/**
 * Removes null and absent members, empty/false/zero list entries and empty records; a list of one
 * becomes its entry and a record holding only `name` becomes that name. Recursive.
 */
const tidy = obj => {
  if (Array.isArray(obj)) {
    const list = obj.map(tidy).filter(x => x != null && x !== '' && x !== false && x !== 0);
    return list.length === 0 ? undefined : list.length === 1 ? list[0] : list;
  }
  if (obj && typeof obj === 'object') {
    for (const [key, value] of Object.entries(obj)) {
      const v = tidy(value);
      if (v == null) delete obj[key];
      else obj[key] = v;
    }
    const keys = Object.keys(obj);
    if (!keys.length) return undefined;
    if (keys.length === 1 && keys[0] === 'name') return obj.name;
    return obj;
  }
  return obj;
};

// ---------------------------------------------------------------------------------------------
// Metadata

/** The package's prefix map: the reserved prefixes plus the `prefix` attribute's declarations. */
const getPrefixes = root => {
  const prefixes = { ...PREFIX };
  const attr = root.getAttributeNS(NS.EPUB, 'prefix') || root.getAttribute('prefix') || '';
  // Declarations are "name: URI" pairs separated by white space, on one line or several.
  for (const [, name, uri] of attr.matchAll(/(\S+):\s+(\S+)/g)) prefixes[name] = uri;
  return prefixes;
};

const expand = (value, prefixes) => {
  if (!value) return value ?? undefined;
  const parts = value.split(':');
  return parts.length > 1 && parts[0] in prefixes ? prefixes[parts[0]] + parts[1] : value;
};

const groupBy = (list, key) => {
  const map = {};
  for (const x of list) (map[x[key]] ??= []).push(x);
  return map;
};

/**
 * Normalises the package metadata into a BookMetadata, and collects the rendition and
 * media-overlay properties.
 * @param {Document} opf
 * @returns {{ metadata: BookMetadata, rendition: Record<string, any>, media: Record<string, any> }}
 */
function getMetadata(opf) {
  const root = opf.documentElement;
  const opfNS = childGetter(opf, NS.OPF);
  const dcNS = childGetter(opf, NS.DC);
  const $metadata = opfNS.$(root, 'metadata');
  const baseLang = xmlLang($metadata) ?? xmlLang(root) ?? 'und';
  const prefixes = getPrefixes(root);

  const isDC = el => el.namespaceURI === NS.DC
    || (!dcNS.declared && el.namespaceURI !== NS.OPF && DC_ELEMENTS.has(el.localName));
  const isMeta = el => opfNS.is(el, 'meta');

  const children = Array.from($metadata.children);
  const dcElements = children.filter(isDC);
  const metas = children.filter(isMeta);
  const legacy = metas.filter(el => el.hasAttribute('name'));
  const refining = metas.filter(el => !el.hasAttribute('name'));
  const refinesMap = groupBy(refining.map(el => ({ el, refines: el.getAttribute('refines') })), 'refines');

  const parse = (el, depth = 0) => {
    const id = el.getAttribute('id');
    const refinements = id && depth < 8 ? (refinesMap['#' + id] ?? []).map(x => parse(x.el, depth + 1)) : [];
    const attrs = {};
    for (const a of el.attributes) if (a.namespaceURI === NS.OPF) attrs[a.localName] = a.value;
    return {
      el,
      id,
      property: isDC(el) ? el.localName : expand(el.getAttribute('property'), prefixes),
      scheme: expand(el.getAttribute('scheme'), prefixes),
      lang: xmlLang(el),
      value: normalizeWhitespace(el.textContent),
      props: groupBy(refinements, 'property'),
      attrs,
    };
  };
  const dc = groupBy(dcElements.map(el => parse(el)), 'property');
  const properties = groupBy(refining.filter(el => !el.hasAttribute('refines')).map(el => parse(el)), 'property');
  const legacyMetas = {};
  for (const el of legacy) legacyMetas[el.getAttribute('name')] = el.getAttribute('content');

  const first = list => list?.[0];
  const firstValue = list => list?.[0]?.value;
  const attrOrEvent = (x, name) => x.attrs[name] ?? x.el.getAttribute(name);

  const makeLanguageMap = x => {
    if (!x) return undefined;
    const alts = x.props['alternate-script'];
    const altRep = x.attrs['alt-rep'];
    if (!alts && !altRep && (!x.lang || x.lang === baseLang)) return x.value;
    const map = { [x.lang ?? baseLang]: x.value };
    if (altRep) map[x.attrs['alt-rep-lang'] ?? 'und'] = altRep;
    for (const alt of alts ?? []) {
      const lang = alt.lang ?? 'und';
      if (!(lang in map)) map[lang] = alt.value;
    }
    return map;
  };
  const makeContributor = x => {
    const fileAs = first(x.props['file-as']);
    const roles = x.props.role;
    return {
      name: makeLanguageMap(x),
      sortAs: fileAs ? makeLanguageMap(fileAs) : x.attrs['file-as'],
      role: roles ? roles.filter(r => r.scheme === MARC_RELATORS).map(r => r.value) : [x.attrs.role],
      code: firstValue(x.props.term) ?? x.attrs.term,
      scheme: firstValue(x.props.authority) ?? x.attrs.authority,
    };
  };
  const makeCollection = x => ({
    name: makeLanguageMap(x),
    position: firstValue(x.props['group-position']),
  });
  const makeAltIdentifier = x => {
    const { value } = x;
    if (!value) return value;
    if (/^urn:/i.test(value)) return value;
    if (/^doi:/i.test(value)) return 'urn:' + value;
    const type = first(x.props['identifier-type']);
    if (!type) {
      const scheme = x.attrs.scheme;
      if (!scheme) return value;
      if (/^(doi|isbn|uuid)$/i.test(scheme)) return `urn:${scheme}:${value}`;
      return { scheme, value };
    }
    if (type.scheme === ONIX_CODELIST5 && type.value in ONIX5) return `urn:${ONIX5[type.value]}:${value}`;
    return value;
  };

  const uid = root.getAttribute('unique-identifier');
  const identifiers = dc.identifier ?? [];
  const mainIdentifier = identifiers.find(x => uid && x.id === uid) ?? first(identifiers);

  const titles = dc.title ?? [];
  const mainTitle = titles.find(x => firstValue(x.props['title-type']) === 'main') ?? first(titles);
  const titleFileAs = first(mainTitle?.props['file-as']);

  const dates = dc.date ?? [];
  const collections = properties['belongs-to-collection'] ?? [];
  const isSeries = x => firstValue(x.props['collection-type']) === 'series';
  const series = collections.filter(isSeries).map(makeCollection);
  let legacySeries;
  if (!series.length && legacyMetas['calibre:series']) {
    const position = parseFloat(legacyMetas['calibre:series_index']);
    legacySeries = { name: legacyMetas['calibre:series'], position: Number.isFinite(position) ? position : undefined };
  }

  /** @type {Record<string, any>} */
  const metadata = {
    identifier: mainIdentifier?.value,
    title: makeLanguageMap(mainTitle),
    sortAs: (titleFileAs ? makeLanguageMap(titleFileAs) : mainTitle?.attrs['file-as'])
      ?? legacyMetas['calibre:title_sort'],
    subtitle: titles.find(x => firstValue(x.props['title-type']) === 'subtitle')?.value,
    language: (dc.language ?? []).map(x => x.value),
    description: firstValue(dc.description),
    publisher: (dc.publisher ?? []).map(makeContributor),
    published: (dates.find(x => attrOrEvent(x, 'event') === 'publication') ?? first(dates))?.value,
    modified: firstValue(properties[PREFIX.dcterms + 'modified'])
      ?? dates.find(x => attrOrEvent(x, 'event') === 'modification')?.value,
    subject: (dc.subject ?? []).map(makeContributor),
    belongsTo: {
      collection: collections.filter(x => !isSeries(x)).map(makeCollection),
      series: series.length ? series : legacySeries,
    },
    altIdentifier: identifiers.map(makeAltIdentifier),
    source: (dc.source ?? []).map(makeAltIdentifier),
    rights: firstValue(dc.rights),
    pageBreakSource: firstValue(properties.pageBreakSource),
  };
  const file = (list, defaultKey) => {
    for (const x of list ?? []) {
      const contributor = makeContributor(x);
      const keys = new Set(contributor.role.map(code => RELATORS[code] ?? defaultKey));
      if (!keys.size) keys.add(defaultKey);
      for (const key of keys) (metadata[key] ??= []).push(contributor);
    }
  };
  file(dc.creator, 'author');
  file(dc.contributor, 'contributor');

  const tidied = tidy(metadata) ?? {};
  if (tidied.altIdentifier === tidied.identifier) delete tidied.altIdentifier;

  const rendition = {};
  const media = {};
  for (const [property, list] of Object.entries(properties)) {
    if (property.startsWith(PREFIX.rendition))
      rendition[camel(property.slice(PREFIX.rendition.length))] = firstValue(list);
    else if (property.startsWith(PREFIX.media))
      media[camel(property.slice(PREFIX.media.length))] = firstValue(list);
  }
  if (media.duration != null) media.duration = parseClock(media.duration);
  return { metadata: tidied, rendition, media };
}

// ---------------------------------------------------------------------------------------------
// Navigation

/**
 * Reads the navigation document: its first "toc", "page-list" and "landmarks" navs.
 * @param {Document} doc
 * @param {(href: string) => string} resolve
 */
function parseNav(doc, resolve) {
  const { $, $$, $$$ } = childGetter(doc, NS.XHTML);
  const resolveHref = href => href ? resolve(href) : null;
  const parseLI = withType => $li => {
    const $a = $($li, 'a') ?? $($li, 'span');
    const $ol = $($li, 'ol');
    const item = {
      label: normalizeWhitespace($a?.textContent) || $a?.getAttribute('title') || '',
      href: resolveHref($a?.getAttribute('href')),
      subitems: parseOL($ol, false),
    };
    if (withType) item.type = splitTokens(epubType($a));
    return item;
  };
  const parseOL = ($ol, withType) => $ol ? $$($ol, 'li').map(parseLI(withType)) : null;
  const parseList = ($nav, withType) => parseOL($($nav, 'ol'), withType);

  const result = { toc: null, pageList: null, landmarks: null, others: [] };
  for (const $nav of $$$(doc, 'nav')) {
    const types = splitTokens(epubType($nav)) ?? [];
    if (types.includes('toc') && !result.toc) result.toc = parseList($nav);
    else if (types.includes('page-list') && !result.pageList) result.pageList = parseList($nav);
    else if (types.includes('landmarks') && !result.landmarks) result.landmarks = parseList($nav, true);
    else result.others.push({ label: normalizeWhitespace($nav.firstElementChild?.textContent), list: parseList($nav) });
  }
  return result;
}

/**
 * Reads an NCX: the table of contents from `navMap` and the page list from `pageList`.
 * @param {Document} doc
 * @param {(href: string) => string} resolve
 */
function parseNCX(doc, resolve) {
  const { $, $$ } = childGetter(doc, NS.NCX);
  const parseItem = $el => {
    const $content = $($el, 'content');
    if (!$content) throw new Error(`NCX entry "${normalizeWhitespace($el.textContent)}" has no content element`);
    const src = $content.getAttribute('src');
    const item = { label: normalizeWhitespace($($el, 'navLabel')?.textContent), href: src ? resolve(src) : null };
    if ($el.localName === 'navPoint') {
      const children = $$($el, 'navPoint');
      item.subitems = children.length ? children.map(parseItem) : null;
    }
    return item;
  };
  const root = doc.documentElement;
  const $navMap = $(root, 'navMap');
  const $pageList = $(root, 'pageList');
  return {
    toc: $navMap ? $$($navMap, 'navPoint').map(parseItem) : null,
    pageList: $pageList ? $$($pageList, 'pageTarget').map(parseItem) : null,
    others: $$(root, 'navList').map($list => ({
      label: normalizeWhitespace($($list, 'navLabel')?.textContent),
      list: $$($list, 'navTarget').map(parseItem),
    })),
  };
}

// ---------------------------------------------------------------------------------------------
// Package

/** The parsed package document: manifest, spine, guide, cover item, navigation paths, spine CFIs. */
class Resources {
  /**
   * @param {Document} opf
   * @param {string} path the package document's container path
   */
  constructor(opf, path) {
    this.opf = opf;
    this.path = path;
    const { $, $$, $$$ } = childGetter(opf, NS.OPF);
    const root = opf.documentElement;
    const $manifest = $(root, 'manifest');
    const $spine = $(root, 'spine');
    const $metadata = $(root, 'metadata');
    for (const [name, el] of [['manifest', $manifest], ['spine', $spine], ['metadata', $metadata]])
      if (!el) throw new Error(`Invalid package document: no ${name} element`);
    const resolve = href => resolveURL(href, path);

    /** @type {ManifestItem[]} */
    this.manifest = $$($manifest, 'item').map(el => {
      const item = /** @type {any} */ (attributesOf(el));
      item.href = resolve(el.getAttribute('href') ?? '');
      if (item.properties != null) item.properties = item.properties.split(/\s/);
      return item;
    });
    this.spine = $$($spine, 'itemref').map(el => {
      const item = /** @type {Record<string, any>} */ (attributesOf(el));
      if (item.properties != null) item.properties = item.properties.split(/\s/);
      return item;
    });
    this.pageProgressionDirection = $spine.getAttribute('page-progression-direction');

    this.navPath = this.manifest.find(item => item.properties?.includes('nav'))?.href;
    this.ncxPath = (this.getItemByID($spine.getAttribute('toc'))
      ?? this.manifest.find(item => item.mediaType === MIME.NCX))?.href;

    const $guide = $(root, 'guide');
    this.guide = $guide ? $$($guide, 'reference').map(el => {
      const type = el.getAttribute('type');
      if (type == null) throw new Error(`Invalid package document: guide reference without a type (${el.getAttribute('href')})`);
      return { label: el.getAttribute('title'), type: splitTokens(type), href: resolve(el.getAttribute('href') ?? '') };
    }) : null;

    const coverMeta = $$$(opf, 'meta').find(el => el.getAttribute('name') === 'cover');
    this.cover = this.manifest.find(item => item.properties?.includes('cover-image'))
      ?? this.getItemByID(coverMeta?.getAttribute('content'))
      ?? this.getItemByHref(this.guide?.find(ref => ref.type.includes('cover'))?.href);

    this.cfis = CFI.fromElements($$($spine, 'itemref'));
  }
  /** @param {string | null | undefined} id */
  getItemByID(id) {
    return id == null ? undefined : this.manifest.find(item => item.id === id);
  }
  /** @param {string | null | undefined} href */
  getItemByHref(href) {
    return href == null ? undefined : this.manifest.find(item => item.href === href);
  }
}

// ---------------------------------------------------------------------------------------------
// Font de-obfuscation

const deobfuscate = async (key, length, blob) => {
  const head = new Uint8Array(await blob.slice(0, length).arrayBuffer());
  const n = Math.min(length, head.length);
  for (let i = 0; i < n; i++) head[i] ^= key[i % key.length];
  return new Blob([head, blob.slice(n)], { type: blob.type });
};

const identifierElements = opf => Array.from(opf.getElementsByTagNameNS('*', 'identifier'))
  .filter(el => el.namespaceURI === NS.DC || el.namespaceURI == null);

/** The text of the package's unique identifier, else of its first Dublin Core identifier. */
const getUniqueIdentifier = opf => {
  const uid = opf.documentElement.getAttribute('unique-identifier');
  const ids = identifierElements(opf);
  const el = ids.find(el => uid && el.getAttribute('id') === uid) ?? ids[0];
  return el?.textContent ?? '';
};

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/;

/** The book's UUID as 16 bytes, from the first identifier whose last part holds one; else zeros. */
const getUUIDKey = opf => {
  for (const el of identifierElements(opf)) {
    const last = el.textContent.trim().split(':').pop();
    const m = last.match(UUID);
    if (m) return Uint8Array.from(m[0].replaceAll('-', '').match(/../g), x => parseInt(x, 16));
  }
  return new Uint8Array(16);
};

const defaultSHA1 = async str => crypto.subtle.digest('SHA-1', new TextEncoder().encode(str));

/** The two published font-obfuscation algorithms: how to compute the key and how many bytes. */
const makeAlgorithms = sha1 => ({
  [ALGORITHM.IDPF]: {
    key: async opf => new Uint8Array(await sha1(getUniqueIdentifier(opf).replace(/[\u0020\u0009\u000d\u000a]/g, ''))),
    length: 1040,
  },
  [ALGORITHM.ADOBE]: {
    key: async opf => getUUIDKey(opf),
    length: 1024,
  },
});

/** Maps container paths to de-obfuscation decoders, from the encryption document. */
export class Encryption {
  #uris = new Map();
  #decoders = new Map();
  #algorithms;
  /** @param {(text: string) => any} [sha1] */
  constructor(sha1 = defaultSHA1) {
    this.#algorithms = makeAlgorithms(sha1);
  }
  /**
   * @param {Document | null} encryption the parsed META-INF/encryption.xml, or null
   * @param {Document} opf the package document
   */
  async init(encryption, opf) {
    if (!encryption) return;
    const byName = (el, name) => el.getElementsByTagNameNS(NS.ENC, name)[0]
      ?? el.getElementsByTagNameNS('*', name)[0];
    const data = Array.from(encryption.getElementsByTagNameNS('*', 'EncryptedData'), el => ({
      algorithm: byName(el, 'EncryptionMethod')?.getAttribute('Algorithm'),
      uri: byName(el, 'CipherReference')?.getAttribute('URI'),
    }));
    for (const { algorithm, uri } of data) {
      if (!this.#decoders.has(algorithm)) {
        const algo = this.#algorithms[algorithm];
        if (!algo) {
          console.warn('Unknown encryption algorithm', algorithm, uri);
          continue;
        }
        const key = await algo.key(opf);
        this.#decoders.set(algorithm, blob => deobfuscate(key, algo.length, blob));
      }
      this.#uris.set(uri, algorithm);
      // URIs may be percent-encoded; manifest paths are decoded, so both forms name the resource.
      let decoded = uri;
      try { decoded = decodeURI(uri ?? ''); } catch { /* keep as written */ }
      if (decoded !== uri && !this.#uris.has(decoded)) this.#uris.set(decoded, algorithm);
    }
  }
  /**
   * The decoder for a container path: restores an obfuscated resource; the identity otherwise.
   * @param {string} uri
   * @returns {(blob: Blob) => Blob | Promise<Blob>}
   */
  getDecoder(uri) {
    return this.#decoders.get(this.#uris.get(uri)) ?? (x => x);
  }
}

// ---------------------------------------------------------------------------------------------
// Resource loader

// Requests for sections come from no document; they all count as coming from this requester.
const SECTIONS = '';

/**
 * Turns manifest items into Blob URLs, rewriting the references inside textual resources into
 * Blob URLs of the items they name (recursively), with reference counting so that unloading a
 * section revokes everything only it used.
 */
export class Loader {
  #cache = new Map();     // path → Blob URL
  #refCount = new Map();  // path → number of users
  #children = new Map();  // path of a document → paths whose URLs were written into it
  #pending = new Map();   // path → promise of a URL being made
  #circular = 0;
  eventTarget = new EventTarget();
  /**
   * @param {object} options
   * @param {(path: string) => any} options.loadText
   * @param {(path: string, type?: string) => any} options.loadBlob reads bytes (typed), de-obfuscated
   * @param {ManifestItem[]} options.manifest
   */
  constructor({ loadText, loadBlob, manifest }) {
    this.loadText = loadText;
    this.loadBlob = loadBlob;
    this.manifest = manifest;
    this.byHref = new Map();
    for (const item of manifest) if (!this.byHref.has(item.href)) this.byHref.set(item.href, item);
  }
  /** The URL cached for a path, if any (for inspection). */
  getURL(href) {
    return this.#cache.get(href);
  }
  async #createURL(href, data, type, parent) {
    if (!data || data.size === 0) return '';
    const detail = { data, type };
    Object.defineProperty(detail, 'name', { value: href, enumerable: true });
    this.eventTarget.dispatchEvent(new CustomEvent('data', { detail }));
    const newData = await detail.data;
    const newType = await detail.type;
    // A Blob that already has the right type is used as it is (creating Blobs is costly).
    const blob = newData instanceof Blob && newData.type === (newType ?? '') ? newData
      : new Blob([newData], { type: newType });
    const url = URL.createObjectURL(blob);
    this.#cache.set(href, url);
    this.#refCount.set(href, 1);
    this.#addChild(parent, href);
    return url;
  }
  #addChild(parent, href) {
    if (parent == null) return true;
    const list = this.#children.get(parent);
    if (!list) this.#children.set(parent, [href]);
    else if (list.includes(href)) return false;
    else list.push(href);
    return true;
  }
  #ref(href, parent) {
    if (this.#addChild(parent, href)) this.#refCount.set(href, (this.#refCount.get(href) ?? 0) + 1);
    return this.#cache.get(href);
  }
  #unref(href) {
    const count = this.#refCount.get(href);
    if (!count) return;
    if (count > 1) {
      this.#refCount.set(href, count - 1);
      return;
    }
    URL.revokeObjectURL(this.#cache.get(href));
    this.#cache.delete(href);
    this.#refCount.delete(href);
    const children = this.#children.get(href) ?? [];
    this.#children.delete(href);
    for (const child of children) this.#unref(child);
  }
  /**
   * A Blob URL for a manifest item, or null when there is no item, a listener refused it or it
   * is empty. `parents` are the paths of the documents through which the request came.
   * @param {ManifestItem | undefined} item
   * @param {string[]} [parents]
   * @returns {Promise<string | null>}
   */
  async loadItem(item, parents = []) {
    if (!item) return null;
    const { href, mediaType } = item;
    const isScript = MIME.JS.test(mediaType);
    const detail = { type: mediaType, isScript, allow: true };
    this.eventTarget.dispatchEvent(new CustomEvent('load', { detail }));
    if (!(await detail.allow)) return null;

    const parent = parents.length ? parents[parents.length - 1] : SECTIONS;
    if (this.#cache.has(href)) return this.#ref(href, parent);
    const circular = parents.includes(href);
    if (circular) {
      // The inner occurrence of a cycle is served unrewritten under a private key, so that it
      // does not clash with the outer document's URL and dies with its parent.
      const key = `${href}\u0000${++this.#circular}`;
      return this.#createURL(key, await this.#readBytes(item), mediaType, parent);
    }
    const pending = this.#pending.get(href);
    if (pending) {
      await pending.catch(() => {});
      return this.#cache.has(href) ? this.#ref(href, parent) : this.loadItem(item, parents);
    }
    const rewrite = isScript || [MIME.XHTML, MIME.HTML, MIME.CSS, MIME.SVG].includes(mediaType);
    const promise = rewrite
      ? this.#loadReplaced(item, parents, parent)
      : this.#readBytes(item).then(blob => this.#createURL(href, blob, mediaType, parent));
    this.#pending.set(href, promise);
    try {
      return await promise;
    } finally {
      this.#pending.delete(href);
    }
  }
  async #readBytes(item) {
    return (await this.loadBlob(item.href, item.mediaType)) ?? null;
  }
  /**
   * A Blob URL for a reference inside a document when it names a manifest item; otherwise the
   * reference unchanged.
   * @param {string} href
   * @param {string} base path of the document holding the reference
   * @param {string[]} [parents]
   */
  async loadHref(href, base, parents = []) {
    if (!href || isExternal(href)) return href;
    const path = resolveURL(href, base);
    const item = this.byHref.get(path);
    if (!item) return href;
    return (await this.loadItem(item, parents.concat(base))) || href;
  }
  async #loadReplaced(item, parents, parent) {
    const { href } = item;
    const str = await this.loadText(href);
    if (!str) return null;
    let data;
    if ([MIME.XHTML, MIME.HTML, MIME.SVG].includes(item.mediaType)) {
      let doc = parseAs(str, item.mediaType);
      if (item.mediaType === MIME.XHTML && (parserError(doc) || !doc.documentElement?.namespaceURI)) {
        console.warn(`${href} is not well-formed XHTML; reading it as HTML:`,
          parserError(doc)?.textContent ?? 'root element without a namespace');
        item.mediaType = MIME.HTML;
        doc = parseAs(str, MIME.HTML);
      }
      const load = url => this.loadHref(url, href, parents);
      if (item.mediaType === MIME.XHTML || item.mediaType === MIME.SVG) {
        // processing instructions before any other node (xml-stylesheet)
        for (let node = doc.firstChild; node?.nodeType === Node.PROCESSING_INSTRUCTION_NODE;) {
          const pi = /** @type {ProcessingInstruction} */ (node);
          node = node.nextSibling;
          const replaced = await replaceSeries(pi.data, /(href\s*=\s*)(["'])(.*?)\2/,
            (_, p1, q, url) => load(url).then(url => `${p1}${q}${url}${q}`));
          if (replaced !== pi.data) pi.data = replaced;
        }
      }
      const replaceAttr = async (selector, attr) => {
        for (const el of doc.querySelectorAll(selector)) el.setAttribute(attr, await load(el.getAttribute(attr)));
      };
      await replaceAttr('link[href]', 'href');
      await replaceAttr('[src]', 'src');
      await replaceAttr('[poster]', 'poster');
      await replaceAttr('object[data]', 'data');
      for (const el of doc.querySelectorAll('[*|href]:not([href])')) {
        const value = el.getAttributeNS(NS.XLINK, 'href');
        if (value != null) el.setAttributeNS(NS.XLINK, 'xlink:href', await load(value));
      }
      // SVG 2 images name their source with a plain href (links keep theirs, as above)
      for (const el of doc.querySelectorAll('image[href], feImage[href]'))
        if (el.namespaceURI === NS.SVG) el.setAttribute('href', await load(el.getAttribute('href')));
      for (const el of doc.querySelectorAll('[srcset]'))
        el.setAttribute('srcset', await replaceSeries(el.getAttribute('srcset'),
          /(\s*)(.+?)\s*((?:\s[\d.]+[wx])+\s*(?:,|$)|,\s+|$)/g,
          (_, p1, url, p3) => load(url).then(url => `${p1}${url}${p3}`)));
      // Inline styles are announced like style sheets, so that their listeners (the paginator's
      // mapping of prefixed properties) see every style of the book.
      for (const el of doc.querySelectorAll('style'))
        if (el.textContent) el.textContent = await this.#announceCSS(await this.replaceCSS(el.textContent, href, parents));
      for (const el of doc.querySelectorAll('[style]'))
        el.setAttribute('style', await this.#announceCSS(await this.replaceCSS(el.getAttribute('style'), href, parents)));
      data = new XMLSerializer().serializeToString(doc);
    } else if (item.mediaType === MIME.CSS) {
      data = await this.replaceCSS(str, href, parents);
    } else {
      data = await this.#replaceString(str, href, parents);
    }
    return this.#createURL(href, data, item.mediaType, parent);
  }
  /**
   * Hands style text to the "data" listeners as a style sheet and resolves with their result.
   * @param {string} css
   * @returns {Promise<string>}
   */
  async #announceCSS(css) {
    const detail = { data: css, type: MIME.CSS };
    this.eventTarget.dispatchEvent(new CustomEvent('data', { detail }));
    const out = await detail.data;
    return typeof out === 'string' ? out : css;
  }
  /**
   * Rewrites url() references and imports in a style sheet (or an inline style).
   * @param {string} str
   * @param {string} href path of the document holding the style
   * @param {string[]} [parents]
   */
  async replaceCSS(str, href, parents = []) {
    const load = url => this.loadHref(url, href, parents);
    const urls = await replaceSeries(str, /url\(\s*["']?([^'"\n]*?)\s*["']?\s*\)/gi,
      (_, url) => load(url).then(url => `url("${url}")`));
    return replaceSeries(urls, /@import\s*["']([^"'\n]*)["']/gi,
      (_, url) => load(url).then(url => `@import "${url}"`));
  }
  /** Rewrites paths of other manifest items written anywhere in a script's text. */
  async #replaceString(str, href, parents = []) {
    const forms = new Map();
    const dir = pathDirname(href);
    for (const asset of this.manifest) {
      if (asset.href === href) continue;
      const relative = pathRelative(dir, asset.href);
      const rootRelative = '/' + asset.href;
      for (const form of [relative, encodeURI(relative), rootRelative, encodeURI(rootRelative)])
        if (form && !forms.has(form)) forms.set(form, asset);
    }
    if (!forms.size) return str;
    const regex = new RegExp(Array.from(forms.keys(), regexEscape).join('|'), 'g');
    return replaceSeries(str, regex, async match =>
      (await this.loadItem(forms.get(match), parents.concat(href))) || match);
  }
  /**
   * Drops the common section requester's reference to an item (section unload).
   * @param {ManifestItem | undefined} item
   */
  unloadItem(item) {
    if (!item) return;
    const list = this.#children.get(SECTIONS);
    const i = list?.indexOf(item.href) ?? -1;
    if (i < 0) return;
    list.splice(i, 1);
    this.#unref(item.href);
  }
  /** Revokes every URL still cached. */
  destroy() {
    for (const url of this.#cache.values()) URL.revokeObjectURL(url);
    this.#cache.clear();
    this.#refCount.clear();
    this.#children.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// Media overlays

/**
 * Plays a book's media overlays (synchronised audio) section by section, raising "highlight"
 * and "unhighlight" for the text being read and "error" when an audio clip cannot be loaded.
 */
export class MediaOverlay extends EventTarget {
  #book;
  #loadXML;
  #loadBlob;
  #smilItem = null;
  #entries = [];
  #sectionIndex = -1;
  #audioIndex = -1;
  #itemIndex = -1;
  #audio = null;
  #url = null;
  #volume = 1;
  #rate = 1;
  #highlighted = null;
  /**
   * @param {{ sections: any[] }} book
   * @param {(path: string) => Promise<Document | null>} loadXML
   * @param {(path: string) => any} loadBlob
   */
  constructor(book, loadXML, loadBlob) {
    super();
    this.#book = book;
    this.#loadXML = loadXML;
    this.#loadBlob = loadBlob;
  }
  /** Reads a SMIL document into audio clips: runs of items sharing one audio source. */
  async #loadSMIL(item) {
    if (this.#smilItem === item) return;
    const doc = await this.#loadXML(item.href);
    const resolve = href => href ? resolveURL(href, item.href) : null;
    const { $, $$$ } = childGetter(doc, NS.SMIL);
    const entries = [];
    for (const $par of $$$(doc, 'par')) {
      const text = resolve($($par, 'text')?.getAttribute('src'));
      const $audio = $($par, 'audio');
      if (!text || !$audio) continue;
      const src = resolve($audio.getAttribute('src'));
      const entry = { text, begin: parseClock($audio.getAttribute('clipBegin')), end: parseClock($audio.getAttribute('clipEnd')) };
      const last = entries[entries.length - 1];
      if (last?.src === src) last.items.push(entry);
      else entries.push({ src, items: [entry] });
    }
    this.#entries = entries;
    this.#smilItem = item;
  }
  get #activeItem() {
    return this.#entries[this.#audioIndex]?.items[this.#itemIndex];
  }
  #error(e) {
    console.error(e);
    this.dispatchEvent(new CustomEvent('error', { detail: e }));
  }
  #highlight() {
    if (this.#highlighted === this.#activeItem) return;
    this.#unhighlight();
    this.#highlighted = this.#activeItem;
    this.dispatchEvent(new CustomEvent('highlight', { detail: this.#activeItem }));
  }
  /** Takes the highlight off the item that has it, once. */
  #unhighlight() {
    const item = this.#highlighted;
    if (!item) return;
    this.#highlighted = null;
    this.dispatchEvent(new CustomEvent('unhighlight', { detail: item }));
  }
  #stopAudio() {
    if (this.#audio) {
      this.#audio.pause();
      this.#audio.removeAttribute('src');
      this.#audio = null;
    }
    if (this.#url) URL.revokeObjectURL(this.#url);
    this.#url = null;
  }
  async #play(audioIndex, itemIndex) {
    this.#stopAudio();
    const entry = this.#entries[audioIndex];
    if (!entry) return this.#startAt(this.#sectionIndex + 1, 1, false);
    if (!entry.items[itemIndex]) return this.#play(audioIndex + 1, 0);
    this.#audioIndex = audioIndex;
    this.#itemIndex = itemIndex;
    const { src } = entry;
    const blob = src ? await this.#loadBlob(src) : null;
    if (!blob) throw new Error(`Failed to load ${src}`);
    const url = URL.createObjectURL(blob);
    this.#url = url;
    const audio = new Audio(url);
    this.#audio = audio;
    audio.volume = this.#volume;
    audio.playbackRate = this.#rate;
    audio.addEventListener('timeupdate', () => {
      if (audio !== this.#audio || audio.paused) return;
      const t = audio.currentTime;
      const { items } = entry;
      const end = this.#activeItem?.end;
      if (end != null && t > end) {
        this.#unhighlight();
        if (this.#itemIndex === items.length - 1) {
          this.#play(this.#audioIndex + 1, 0).catch(e => this.#error(e));
          return;
        }
      }
      const old = this.#itemIndex;
      while ((items[this.#itemIndex + 1]?.begin ?? Infinity) <= t) this.#itemIndex++;
      if (this.#itemIndex !== old) this.#highlight();
    });
    audio.addEventListener('error', () => {
      if (audio === this.#audio) this.#error(new Error(`Failed to load ${src}`));
    });
    audio.addEventListener('playing', () => { if (audio === this.#audio) this.#highlight(); });
    audio.addEventListener('ended', () => {
      if (audio !== this.#audio) return;
      this.#unhighlight();
      this.#play(this.#audioIndex + 1, 0).catch(e => this.#error(e));
    });
    audio.currentTime = this.#activeItem.begin ?? 0;
    await audio.play();
  }
  /** Starts at the first (or, going back, the last) item of the nearest section with an overlay. */
  async #startAt(sectionIndex, step, last) {
    const sections = this.#book.sections;
    for (let i = sectionIndex; i >= 0 && i < sections.length; i += step) {
      const section = sections[i];
      if (!section?.mediaOverlay) continue;
      await this.#loadSMIL(section.mediaOverlay);
      const matches = [];
      this.#entries.forEach((entry, a) => entry.items.forEach((x, b) => {
        if (x.text.split('#')[0] === section.id) matches.push([a, b]);
      }));
      if (!matches.length) continue;
      this.#sectionIndex = i;
      const [a, b] = last ? matches[matches.length - 1] : matches[0];
      return this.#play(a, b);
    }
    this.#stopAudio();
  }
  /** Starts playback at a section (skipping forward over sections without an overlay). */
  async start(sectionIndex) {
    return this.#startAt(sectionIndex, 1, false).catch(e => this.#error(e));
  }
  pause() { this.#audio?.pause(); }
  resume() { this.#audio?.play().catch(e => this.#error(e)); }
  stop() {
    this.#stopAudio();
    this.#unhighlight();
  }
  async prev() {
    this.#unhighlight();
    const p = this.#itemIndex > 0 ? this.#play(this.#audioIndex, this.#itemIndex - 1)
      : this.#audioIndex > 0 ? this.#play(this.#audioIndex - 1, this.#entries[this.#audioIndex - 1].items.length - 1)
        : this.#startAt(this.#sectionIndex - 1, -1, true);
    return p.catch(e => this.#error(e));
  }
  async next() {
    this.#unhighlight();
    return this.#play(this.#audioIndex, this.#itemIndex + 1).catch(e => this.#error(e));
  }
  /** @param {number} volume 0 to 1 */
  setVolume(volume) {
    this.#volume = Math.min(1, Math.max(0, volume));
    if (this.#audio) this.#audio.volume = this.#volume;
  }
  /** @param {number} rate */
  setRate(rate) {
    this.#rate = rate;
    if (this.#audio) this.#audio.playbackRate = rate;
  }
}

// ---------------------------------------------------------------------------------------------
// The loader

/**
 * An EPUB book. Construct it over the container operations and call `init()`, which reads the
 * package and resolves to the same object, now a Book.
 */
export class EPUB {
  #loader;
  #encryption;
  /** Spine position → section position (−1 for spine items naming no manifest item). */
  #spineToSection = [];
  /** @type {Section[]} */
  sections = [];
  /** @type {TOCItem[] | null} */
  toc = null;
  /** @type {TOCItem[] | null} */
  pageList = null;
  /** @type {Landmark[] | null} */
  landmarks = null;
  /** @type {BookMetadata} */
  metadata = {};
  /** @type {Record<string, any>} */
  rendition = {};
  /** @type {Record<string, any>} */
  media = {};
  /** @type {string | null} */
  dir = null;
  /** @type {EventTarget | undefined} */
  transformTarget;
  /** @type {Resources} */
  resources;
  /**
   * @param {ContainerLoader} loader
   */
  constructor({ loadText, loadBlob, getSize, sha1 }) {
    this.loadText = loadText;
    this.loadBlob = loadBlob;
    this.getSize = getSize;
    this.#encryption = new Encryption(sha1);
  }
  /**
   * Reads an entry as XML: null when it is missing or empty; throws when it is not well-formed.
   * @param {string} path
   * @returns {Promise<Document | null>}
   */
  async loadXML(path) {
    const str = await this.loadText(path);
    if (!str) return null;
    const doc = parseAs(str, MIME.XML);
    const error = parserError(doc);
    if (error) throw new Error(`XML parsing error: ${path}\n${error.textContent}`);
    return doc;
  }
  /**
   * Reads everything and resolves to this object, now a Book.
   * @returns {Promise<this>}
   */
  async init() {
    const container = await this.loadXML('META-INF/container.xml');
    if (!container) throw new Error('Failed to load container file');
    const containerNS = childGetter(container, NS.CONTAINER);
    const rootfiles = containerNS.$$$(container, 'rootfile')
      .filter(el => el.getAttribute('media-type') === PACKAGE_TYPE)
      .map(el => el.getAttribute('full-path'));
    if (!rootfiles.length) throw new Error('No package document defined in container');
    const opfPath = rootfiles[0];
    const opf = await this.loadXML(opfPath);
    if (!opf) throw new Error('Failed to load package document');

    const encryption = await this.loadXML('META-INF/encryption.xml');
    await this.#encryption.init(encryption, opf);

    this.resources = new Resources(opf, opfPath);
    const { resources } = this;

    // The navigation document and the display options do not depend on each other or on the
    // sections: both are read now and taken below (a failure surfaces where it did when they
    // were read one after another).
    const later = promise => { promise.catch(() => {}); return promise; };
    const navRead = resources.navPath ? later(this.loadXML(resources.navPath)) : null;
    const displayOptionsRead = later(this.loadXML('META-INF/com.apple.ibooks.display-options.xml')
      .then(doc => doc ?? this.loadXML('META-INF/com.kobobooks.display-options.xml')));

    this.#loader = new Loader({
      loadText: this.loadText,
      loadBlob: async (path, type) => {
        const blob = await this.loadBlob(path, type);
        return blob ? this.#encryption.getDecoder(path)(blob) : blob;
      },
      manifest: resources.manifest,
    });
    this.transformTarget = this.#loader.eventTarget;

    // Spine positions → section positions (spine items naming no manifest item are dropped).
    this.#spineToSection = [];
    /** @type {Section[]} */
    const sections = [];
    const items = resources.spine.map(spineItem => resources.getItemByID(spineItem.idref));
    const shownItems = items.map(item => item && contentItem(item, id => resources.getItemByID(id)));
    const sizes = await Promise.all(items.map((item, i) => item ? this.getSize((shownItems[i] ?? item).href) : 0));
    for (const [index, spineItem] of resources.spine.entries()) {
      const item = items[index];
      if (!item) {
        console.warn(`Spine item "${spineItem.idref}" names no manifest item; it is left out`);
        this.#spineToSection.push(-1);
        continue;
      }
      this.#spineToSection.push(sections.length);
      // A spine item the reader cannot show is shown through its manifest fallback chain, or as
      // a placeholder page naming it, so that the rest of the book still reads.
      const shown = shownItems[index];
      if (!shown) console.warn(`Spine item ${item.href} (${item.mediaType}) has no fallback that can be shown`);
      const placeholder = shown ? null : placeholderSection(item);
      sections.push({
        id: item.href,
        load: () => placeholder ? placeholder.load() : this.#loader.loadItem(shown),
        unload: () => placeholder ? placeholder.unload() : this.#loader.unloadItem(shown),
        createDocument: () => placeholder ? placeholder.createDocument() : this.loadDocument(shown),
        size: Number(sizes[index]) || 0,
        cfi: resources.cfis[index],
        linear: spineItem.linear,
        pageSpread: pageSpreadOf(spineItem.properties),
        resolveHref: href => resolveURL(href, (shown ?? item).href),
        mediaOverlay: item.mediaOverlay ? resources.getItemByID(item.mediaOverlay) ?? null : null,
      });
    }
    this.sections = sections;

    if (navRead) {
      try {
        const nav = parseNav(await navRead, href => resolveURL(href, resources.navPath));
        this.toc = nav.toc;
        this.pageList = nav.pageList;
        this.landmarks = nav.landmarks;
      } catch (e) {
        console.warn(e);
      }
    }
    if (!this.toc && resources.ncxPath) {
      try {
        const ncx = parseNCX(await this.loadXML(resources.ncxPath), href => resolveURL(href, resources.ncxPath));
        this.toc = ncx.toc;
        this.pageList = ncx.pageList;
      } catch (e) {
        console.warn(e);
      }
    }
    this.landmarks ??= resources.guide;

    const { metadata, rendition, media } = getMetadata(opf);
    this.metadata = metadata;
    this.rendition = rendition;
    this.media = media;
    this.dir = resources.pageProgressionDirection;

    const displayOptions = await displayOptionsRead;
    if (displayOptions) {
      const options = Array.from(displayOptions.getElementsByTagNameNS('*', 'option'));
      const option = name => normalizeWhitespace(options.find(el => el.getAttribute('name') === name)?.textContent);
      if (option('fixed-layout') === 'true') this.rendition.layout ??= 'pre-paginated';
      if (option('open-to-spread') === 'false') {
        const section = this.sections.find(s => s.linear !== 'no');
        if (section) section.pageSpread ??= this.dir === 'rtl' ? 'left' : 'right';
      }
    }
    return this;
  }
  /**
   * A manifest item's text parsed as its media type (a new document each call). A document
   * that is not well-formed XHTML is read as HTML, as the resource loader shows it.
   * @param {ManifestItem} item
   * @returns {Promise<Document>}
   */
  async loadDocument(item) {
    const str = await this.loadText(item.href);
    if (str == null) throw new Error(`Missing entry: ${item.href}`);
    const doc = parseAs(str, item.mediaType);
    if (item.mediaType === MIME.XHTML && (parserError(doc) || !doc.documentElement?.namespaceURI)) {
      console.warn(`${item.href} is not well-formed XHTML; reading it as HTML`);
      item.mediaType = MIME.HTML;
      return parseAs(str, MIME.HTML);
    }
    return doc;
  }
  /**
   * Resolves a book-level href (path and optional fragment) to a section and an anchor; null
   * when the path names no manifest item.
   * @param {string} href
   * @returns {ResolvedTarget | null}
   */
  resolveHref(href) {
    if (href == null) return null;
    const [path, ...rest] = String(href).split('#');
    const hash = rest.length ? rest.join('#') : undefined;
    let decoded;
    try {
      decoded = decodeURI(path);
    } catch {
      return null;
    }
    // An intra-publication CFI: the package document's path with a CFI as fragment.
    if (decoded === this.resources.path && hash != null && CFI.isCFI.test(decodeURIComponentSafe(hash)))
      return this.resolveCFI(decodeURIComponentSafe(hash));
    const item = this.resources.getItemByHref(decoded);
    if (!item) return null;
    const spineIndex = this.resources.spine.findIndex(s => s.idref === item.id);
    const index = spineIndex < 0 ? -1 : this.#spineToSection[spineIndex];
    const anchor = hash ? doc => getHTMLFragment(doc, hash) : () => 0;
    return { index, anchor };
  }
  /**
   * Resolves a CFI: its first step list addresses an itemref of the package document.
   * @param {string} cfi
   * @returns {ResolvedTarget}
   */
  resolveCFI(cfi) {
    const parts = CFI.parse(cfi);
    const levels = 'parent' in parts ? parts.parent : parts;
    const steps = levels.shift() ?? [];
    const opf = this.resources.opf;
    let el = /** @type {Element | null} */ (CFI.toElement(opf, steps));
    if (el?.localName !== 'itemref')
      el = /** @type {Element | null} */ (CFI.toElement(opf, steps.map(({ id, ...step }) => step)));
    const idref = el?.localName === 'itemref' ? el.getAttribute('idref') : null;
    const spineIndex = idref == null ? -1 : this.resources.spine.findIndex(s => s.idref === idref);
    const index = spineIndex < 0 ? -1 : this.#spineToSection[spineIndex];
    return { index, anchor: doc => CFI.toRange(doc, parts) };
  }
  /**
   * A TOC href split at "#" into [path, fragment]; an empty list for no href.
   * @param {string | null | undefined} href
   */
  splitTOCHref(href) {
    return href ? href.split('#') : [];
  }
  /**
   * The element a TOC fragment names: by id, else by `name`.
   * @param {Document} doc
   * @param {string} id
   * @returns {Element | null}
   */
  getTOCFragment(doc, id) {
    return getHTMLFragment(doc, id);
  }
  /** @param {string} href */
  isExternal(href) {
    return isExternal(href);
  }
  /**
   * The cover entry, typed with its manifest media type and read as stored.
   * @returns {Promise<Blob | null>}
   */
  async getCover() {
    const cover = this.resources?.cover;
    if (!cover?.href) return null;
    const blob = await this.loadBlob(cover.href, cover.mediaType);
    if (!blob) return null;
    return blob.type === cover.mediaType ? blob : new Blob([blob], { type: cover.mediaType });
  }
  /** A new media-overlay player for this book. */
  getMediaOverlay() {
    return new MediaOverlay(this, path => this.loadXML(path), path => this.loadBlob(path));
  }
  /** Revokes every URL the resource loader still holds. */
  destroy() {
    this.#loader?.destroy();
  }
}
