// Kindle books (.mobi, .azw, .azw3, .prc).
//
// `MOBI` reads the Palm database container: the record table, the header record with its
// PalmDOC, MOBI, EXTH and KF8 fields, the text records (trailing entries cut, then PalmDOC or
// HUFF/CDIC decompression), the index records (INDX, TAGX, CNCX) and the NCX built from them,
// resources (images, fonts, audio and video), metadata and the cover. It reads the file by
// slices: the first 78 bytes and the record table at opening, then only the records it needs.
//
// It then builds the Book one of two ways: `MOBI6`, an old-style book whose one long HTML text
// is cut into sections at page breaks and whose links are byte offsets ("filepos"), or `KF8`,
// an XHTML book whose documents are assembled from skeletons and fragments and whose links and
// resources are "kindle:" addresses. A combined file is read through its KF8 half.
import { pageSpreadOf } from './page-spread.js';
import { parseMarkup } from './safe-xml.js';

/** @typedef {import('./book.js').Book} Book */
/** @typedef {import('./book.js').TOCItem} TOCItem */
/** @typedef {import('./book.js').Landmark} Landmark */
/** @typedef {import('./book.js').ResolvedTarget} ResolvedTarget */
/** @typedef {(index: number) => Promise<Uint8Array>} RecordReader */
/** @typedef {{ name: string, tagMap: Record<number, number[]> }} IndexEntry */

// The language table is made from a package at build time; a computed specifier keeps the type
// checker from reading the generated copy.
const LOCALES_MODULE = './vendor/locales.js';

/** "None" in a record-number field. */
const NONE = 0xffffffff;

/** @type {{ XHTML: DOMParserSupportedType, HTML: DOMParserSupportedType, CSS: string, SVG: DOMParserSupportedType }} */
const MIME = {
  XHTML: 'application/xhtml+xml',
  HTML: 'text/html',
  CSS: 'text/css',
  SVG: 'image/svg+xml',
};
const SVG_NS = 'http://www.w3.org/2000/svg';

const PAGEBREAK_RE = /<\s*(?:mbp:)?pagebreak[^>]*>/gi;

/** Most a text record may decompress to; more is a corrupt dictionary, not a book. */
const MAX_RECORD_OUTPUT = 1 << 20;

// Field tables: name → [offset, width, kind]. An integer of width 4 or 2 is read as such, any
// other width as its first byte; strings are UTF-8.
/** @typedef {Record<string, [number, number, 'uint' | 'string']>} FieldTable */

/** @type {FieldTable} */
const PDB_HEADER = {
  name: [0, 32, 'string'],
  type: [60, 4, 'string'],
  creator: [64, 4, 'string'],
  numRecords: [76, 2, 'uint'],
};

/** @type {FieldTable} */
const PALMDOC_HEADER = {
  compression: [0, 2, 'uint'],
  numTextRecords: [8, 2, 'uint'],
  recordSize: [10, 2, 'uint'],
  encryption: [12, 2, 'uint'],
};

/** @type {FieldTable} */
const MOBI_HEADER = {
  magic: [16, 4, 'string'],
  length: [20, 4, 'uint'],
  type: [24, 4, 'uint'],
  encoding: [28, 4, 'uint'],
  uid: [32, 4, 'uint'],
  version: [36, 4, 'uint'],
  titleOffset: [84, 4, 'uint'],
  titleLength: [88, 4, 'uint'],
  localeRegion: [94, 1, 'uint'],
  localeLanguage: [95, 1, 'uint'],
  resourceStart: [108, 4, 'uint'],
  huffcdic: [112, 4, 'uint'],
  numHuffcdic: [116, 4, 'uint'],
  exthFlag: [128, 4, 'uint'],
  trailingFlags: [240, 4, 'uint'],
  indx: [244, 4, 'uint'],
};

/** @type {FieldTable} */
const KF8_HEADER = {
  resourceStart: [108, 4, 'uint'],
  fdst: [192, 4, 'uint'],
  numFdst: [196, 4, 'uint'],
  frag: [248, 4, 'uint'],
  skel: [252, 4, 'uint'],
  guide: [260, 4, 'uint'],
};

/** @type {FieldTable} */
const EXTH_HEADER = {
  magic: [0, 4, 'string'],
  length: [4, 4, 'uint'],
  count: [8, 4, 'uint'],
};

/** @type {FieldTable} */
const INDX_HEADER = {
  magic: [0, 4, 'string'],
  length: [4, 4, 'uint'],
  type: [8, 4, 'uint'],
  idxt: [20, 4, 'uint'],
  numRecords: [24, 4, 'uint'],
  encoding: [28, 4, 'uint'],
  language: [32, 4, 'uint'],
  total: [36, 4, 'uint'],
  ordt: [40, 4, 'uint'],
  ligt: [44, 4, 'uint'],
  numLigt: [48, 4, 'uint'],
  numCncx: [52, 4, 'uint'],
};

/** @type {FieldTable} */
const TAGX_HEADER = {
  magic: [0, 4, 'string'],
  length: [4, 4, 'uint'],
  numControlBytes: [8, 4, 'uint'],
};

/** @type {FieldTable} */
const FONT_HEADER = {
  flags: [8, 4, 'uint'],
  dataStart: [12, 4, 'uint'],
  keyLength: [16, 4, 'uint'],
  keyStart: [20, 4, 'uint'],
};

/** EXTH record types that are read: type → [name, kind, many]. */
/** @type {Record<number, [string, 'string' | 'uint', boolean]>} */
const EXTH_RECORD_TYPE = {
  100: ['creator', 'string', true],
  101: ['publisher', 'string', false],
  103: ['description', 'string', false],
  104: ['isbn', 'string', false],
  105: ['subject', 'string', true],
  106: ['date', 'string', false],
  108: ['contributor', 'string', true],
  109: ['rights', 'string', false],
  110: ['subjectCode', 'string', true],
  112: ['source', 'string', true],
  113: ['asin', 'string', false],
  121: ['boundary', 'uint', false],
  122: ['fixedLayout', 'string', false],
  125: ['numResources', 'uint', false],
  126: ['originalResolution', 'string', false],
  127: ['zeroGutter', 'string', false],
  128: ['zeroMargin', 'string', false],
  129: ['coverURI', 'string', false],
  132: ['regionMagnification', 'string', false],
  201: ['coverOffset', 'uint', false],
  202: ['thumbnailOffset', 'uint', false],
  503: ['title', 'string', false],
  524: ['language', 'string', true],
  527: ['pageProgressionDirection', 'string', false],
};

// ---------------------------------------------------------------------------------------------
// Bytes

const utf8 = new TextDecoder('utf-8');
const latin1 = new TextDecoder('latin1');

/** @param {Blob} file @param {number} start @param {number} end */
const readBytes = async (file, start, end) => new Uint8Array(await file.slice(start, end).arrayBuffer());

/** @param {Uint8Array} bytes */
const view = bytes => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

/**
 * An unsigned big-endian integer of 4 or 2 bytes, or the first byte for any other width.
 * @param {Uint8Array} bytes
 */
const getUint = bytes => {
  const v = view(bytes);
  if (bytes.length === 4) return v.getUint32(0);
  if (bytes.length === 2) return v.getUint16(0);
  return bytes[0];
};

/**
 * Reads a field table over bytes. Fields that lie beyond the bytes are left out.
 * @param {FieldTable} table
 * @param {Uint8Array} bytes
 * @param {number} [base]
 * @returns {Record<string, any>}
 */
const getStruct = (table, bytes, base = 0) => {
  /** @type {Record<string, any>} */
  const out = {};
  for (const [key, [offset, width, kind]] of Object.entries(table)) {
    const start = base + offset;
    if (start + width > bytes.length) continue;
    const slice = bytes.subarray(start, start + width);
    out[key] = kind === 'string' ? utf8.decode(slice) : getUint(slice);
  }
  return out;
};

/** @param {Uint8Array[]} arrays */
const concatBytes = arrays => {
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) { out.set(a, at); at += a.length; }
  return out;
};

/** @param {number} x */
const countBitsSet = x => {
  let n = 0;
  for (; x > 0; x >>>= 1) if (x & 1) n++;
  return n;
};

/** @param {number} x */
const countTrailingZeros = x => {
  let n = 0;
  while (n < 32 && ((x >>> n) & 1) === 0) n++;
  return n;
};

/**
 * A forward variable-length number: up to 4 bytes, 7 bits each, the last with its high bit set.
 * @param {Uint8Array} bytes
 * @param {number} pos
 * @returns {[value: number, length: number]}
 */
const readVarLen = (bytes, pos) => {
  let value = 0, n = 0;
  while (n < 4 && pos + n < bytes.length) {
    const b = bytes[pos + n++];
    value = value * 128 + (b & 0x7f);
    if (b & 0x80) break;
  }
  return [value, n];
};

/**
 * The size of a trailing entry, read backwards from `end`: over the last 4 bytes in order, a
 * byte with its high bit set starts the value again.
 * @param {Uint8Array} bytes
 * @param {number} end
 */
const readVarLenBackward = (bytes, end) => {
  let value = 0;
  for (let i = Math.max(0, end - 4); i < end; i++) {
    const b = bytes[i];
    if (b & 0x80) value = 0;
    value = value * 128 + (b & 0x7f);
  }
  return value;
};

/**
 * Cuts the trailing entries the extra-data flags announce from the end of a text record.
 * @param {Uint8Array} record
 * @param {number} flags
 */
export const removeTrailingEntries = (record, flags) => {
  let end = record.length;
  const n = countBitsSet(flags >>> 1);
  for (let i = 0; i < n && end > 0; i++) end -= readVarLenBackward(record, end);
  if (flags & 1 && end > 0) end -= (record[end - 1] & 3) + 1;
  return record.subarray(0, Math.max(0, end));
};

/**
 * PalmDOC (LZ77) decompression.
 * @param {Uint8Array} input
 */
export const decompressPalmDOC = input => {
  // every input byte yields at most 5 output bytes (a 2-byte copy yields up to 10)
  const out = new Uint8Array(input.length * 5 + 8);
  let o = 0;
  for (let i = 0; i < input.length; i++) {
    const b = input[i];
    if (b === 0) out[o++] = 0;
    else if (b <= 8) {
      for (const end = Math.min(i + b, input.length - 1); i < end;) out[o++] = input[++i];
    } else if (b <= 0x7f) out[o++] = b;
    else if (b <= 0xbf) {
      if (i + 1 >= input.length) break;
      const v = (b << 8) | input[++i];
      const distance = (v & 0x3fff) >>> 3;
      const length = (v & 7) + 3;
      if (distance === 0 || distance > o) throw new Error('Invalid compressed text');
      for (let j = 0; j < length; j++, o++) out[o] = out[o - distance];
    } else {
      out[o++] = 0x20;
      out[o++] = b ^ 0x80;
    }
  }
  return out.slice(0, o);
};

/**
 * Builds the HUFF/CDIC decompressor from the HUFF record and the CDIC records. Every compressed
 * dictionary entry is expanded once, when first used. Corrupt tables are rejected rather than
 * followed: a code length of 0 or past 32, and an entry that contains itself.
 * @param {Uint8Array} huff
 * @param {Uint8Array[]} cdics
 * @returns {(data: Uint8Array) => Uint8Array}
 */
export const makeHuffCdic = (huff, cdics) => {
  const huffHeader = getStruct({ magic: [0, 4, 'string'], offset1: [8, 4, 'uint'], offset2: [12, 4, 'uint'] }, huff);
  if (huffHeader.magic !== 'HUFF') throw new Error('Invalid HUFF record');
  const { offset1, offset2 } = huffHeader;
  if (offset1 + 1024 > huff.length || offset2 + 256 > huff.length) throw new Error('Invalid HUFF record');
  const hv = view(huff);
  // table 1, by byte value: found flag, code length, end value
  const found = new Uint8Array(256), length1 = new Uint8Array(256), end1 = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    const v = hv.getUint32(offset1 + i * 4);
    found[i] = v & 0x80 ? 1 : 0;
    length1[i] = v & 0x1f;
    end1[i] = v >>> 8;
  }
  // table 2, by code length 1..32: minimum code and end value
  const min2 = new Float64Array(34).fill(0), end2 = new Float64Array(34).fill(0);
  for (let len = 1; len <= 32; len++) {
    min2[len] = hv.getUint32(offset2 + (len - 1) * 8);
    end2[len] = hv.getUint32(offset2 + (len - 1) * 8 + 4);
  }

  /** @type {{ bytes: Uint8Array, plain: boolean, busy?: boolean }[]} */
  const dictionary = [];
  for (const cdic of cdics) {
    const header = getStruct({ magic: [0, 4, 'string'], length: [4, 4, 'uint'], numEntries: [8, 4, 'uint'], codeLength: [12, 4, 'uint'] }, cdic);
    if (header.magic !== 'CDIC') throw new Error('Invalid CDIC record');
    const cv = view(cdic);
    const n = Math.min(2 ** header.codeLength, header.numEntries - dictionary.length);
    for (let i = 0; i < n; i++) {
      const at = header.length + i * 2;
      if (at + 2 > cdic.length) throw new Error('Invalid CDIC record');
      const entry = header.length + cv.getUint16(at);
      if (entry + 2 > cdic.length) throw new Error('Invalid CDIC record');
      const word = cv.getUint16(entry);
      const len = word & 0x7fff;
      if (entry + 2 + len > cdic.length) throw new Error('Invalid CDIC record');
      dictionary.push({ bytes: cdic.subarray(entry + 2, entry + 2 + len), plain: !!(word & 0x8000) });
    }
  }

  /** @param {Uint8Array} data @returns {Uint8Array} */
  const decompress = data => {
    const chunks = [];
    let total = 0;
    const bitLength = data.length * 8;
    for (let pos = 0; ;) {
      // the next 32 bits from `pos`; bits beyond the end count as 0
      const i = pos >>> 3, s = pos & 7;
      const hi = ((data[i] << 24) | ((data[i + 1] ?? 0) << 16) | ((data[i + 2] ?? 0) << 8) | (data[i + 3] ?? 0)) >>> 0;
      const x = s ? ((hi << s) | ((data[i + 4] ?? 0) >>> (8 - s))) >>> 0 : hi;
      const top = x >>> 24;
      let codeLength = length1[top];
      let end = end1[top];
      if (codeLength === 0) throw new Error('Invalid HUFF record');
      if (!found[top]) {
        while (codeLength <= 32 && (x >>> (32 - codeLength)) < min2[codeLength]) codeLength++;
        if (codeLength > 32) throw new Error('Invalid HUFF record');
        end = end2[codeLength];
      }
      pos += codeLength;
      if (pos > bitLength) break;
      const index = end - (codeLength === 32 ? x : x >>> (32 - codeLength));
      const entry = dictionary[index];
      if (!entry) throw new Error('Invalid CDIC record');
      if (!entry.plain) {
        if (entry.busy) throw new Error('Invalid CDIC record');
        entry.busy = true;
        entry.bytes = decompress(entry.bytes);
        entry.plain = true;
        entry.busy = false;
      }
      chunks.push(entry.bytes);
      total += entry.bytes.length;
      if (total > MAX_RECORD_OUTPUT) throw new Error('Invalid HUFF record');
    }
    const out = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) { out.set(c, at); at += c.length; }
    return out;
  };
  return decompress;
};

// ---------------------------------------------------------------------------------------------
// Text helpers

/** @type {Map<string, string>} */
const referenceCache = new Map();
/**
 * Decodes HTML character references (and only them) in a string.
 * @param {string | undefined} str
 */
const unescapeHTML = str => {
  if (typeof str !== 'string' || !str.includes('&')) return str;
  return str.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z][a-z0-9]*);/gi, ref => {
    if (!referenceCache.has(ref)) {
      const doc = new DOMParser().parseFromString(`<!DOCTYPE html><p>${ref}</p>`, 'text/html');
      referenceCache.set(ref, doc.body.textContent ?? ref);
    }
    return referenceCache.get(ref);
  });
};

/** @param {number} n @param {number} width */
const base32 = (n, width) => n.toString(32).toUpperCase().padStart(width, '0');

/**
 * The position address of a fragment id and a byte offset inside that fragment.
 * @param {number} fid
 * @param {number} off
 */
export const makePosURI = (fid = 0, off = 0) => `kindle:pos:fid:${base32(fid, 4)}:off:${base32(off, 10)}`;

/**
 * The fragment id and offset of a position address, or null.
 * @param {string} href
 * @returns {{ fid: number, off: number } | null}
 */
export const parsePosURI = href => {
  const m = /^kindle:pos:fid:(\w+):off:(\w+)/i.exec(href ?? '');
  if (!m) return null;
  const fid = parseInt(m[1], 32), off = parseInt(m[2], 32);
  return Number.isFinite(fid) && Number.isFinite(off) ? { fid, off } : null;
};

/**
 * A selector for the first id, name or aid attribute with a quoted value in a text.
 * @param {string} str
 */
const getFragmentSelector = str => {
  const m = /\s(id|name|aid)\s*=\s*(['"])(.*?)\2/i.exec(str);
  if (!m) return undefined;
  return `[${m[1].toLowerCase()}="${CSS.escape(m[3])}"]`;
};

/**
 * The id of the empty element put where a position points into text rather than at a tag.
 * @param {number} fid @param {number} off
 */
const positionMarkerId = (fid, off) => `kindle-pos-${base32(fid, 4)}-${base32(off, 10)}`;

/**
 * The selector for a position inside a fragment, given the fragment's text from there on: at a
 * tag, the first id, name or aid attribute; inside text (or with no such attribute) a marker
 * element that the section text gets at that place.
 * @param {string} str @param {number} fid @param {number} off
 * @returns {[selector: string, marker: boolean]}
 */
const positionSelector = (str, fid, off) => {
  const atTag = /^\s*(?:<\/[^>]*>\s*)*<[^/]/.test(str);
  const selector = atTag ? getFragmentSelector(str) : undefined;
  return selector ? [selector, false] : [`[id="${positionMarkerId(fid, off)}"]`, true];
};

/**
 * The place an inserted (empty) anchor element stands for: from the anchor to the first visible
 * character after it; any other element is its own place. The anchor itself has no box of its own, so between two blocks it
 * would be placed at the end of the page before.
 * @param {Element | null} el
 * @returns {Element | Range | null}
 */
const textAfter = el => {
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

const RESOURCE_RE = /kindle:(flow|embed):(\w+)(?:\?mime=(\w+\/[-+.\w]+))?/g;

// ---------------------------------------------------------------------------------------------
// Container

/** @type {Promise<Record<number, (string | null)[]>> | null} */
let localesPromise = null;
/** The language table (primary language → tags by sublanguage), loaded once per page. */
const loadLocales = () => localesPromise ??= import(LOCALES_MODULE).then(m => m.default, e => {
  console.warn('Language table not available', e);
  return {};
});

/**
 * True when bytes 60 to 67 of the file read "BOOKMOBI".
 * @param {Blob} file
 */
export const isMOBI = async file => latin1.decode(await readBytes(file, 60, 68)) === 'BOOKMOBI';

/**
 * Reads an index: its first record with the TAGX section, the CNCX strings and the entries of
 * every entry record.
 * @param {number} firstIndex  record number of the index's first record
 * @param {RecordReader} loadRecord
 * @returns {Promise<{ table: IndexEntry[], cncx: Record<number, string> }>}
 */
export async function getIndexData(firstIndex, loadRecord) {
  const indx = await loadRecord(firstIndex);
  const indxHeader = getStruct(INDX_HEADER, indx);
  if (indxHeader.magic !== 'INDX') throw new Error('Invalid INDX record');
  const decoder = new TextDecoder(indxHeader.encoding === 1252 ? 'windows-1252' : 'utf-8');

  const tagxHeader = getStruct(TAGX_HEADER, indx, indxHeader.length);
  if (tagxHeader.magic !== 'TAGX') throw new Error('Invalid TAGX section');
  const { numControlBytes } = tagxHeader;
  /** @type {[tag: number, numValues: number, mask: number, end: number][]} */
  const tags = [];
  const tagxEnd = Math.min(indxHeader.length + tagxHeader.length, indx.length);
  for (let p = indxHeader.length + 12; p + 4 <= tagxEnd; p += 4) {
    const [tag, numValues, mask, end] = indx.subarray(p, p + 4);
    // a definition without a mask that is not a control-byte end says nothing readable
    if (!(end & 1) && mask === 0) throw new Error('Invalid TAGX section');
    tags.push([tag, numValues, mask, end]);
  }

  /** @type {Record<number, string>} */
  const cncx = {};
  for (let i = 0; i < indxHeader.numCncx; i++) {
    const record = await loadRecord(firstIndex + indxHeader.numRecords + i + 1);
    for (let p = 0; p < record.length;) {
      const [size, n] = readVarLen(record, p);
      if (n === 0) break;
      cncx[p + i * 0x10000] = decoder.decode(record.subarray(p + n, p + n + size));
      p += n + size;
    }
  }

  /** @type {IndexEntry[]} */
  const table = [];
  for (let i = 0; i < indxHeader.numRecords; i++) {
    const record = await loadRecord(firstIndex + 1 + i);
    const header = getStruct(INDX_HEADER, record);
    if (header.magic !== 'INDX') throw new Error('Invalid INDX record');
    const rv = view(record);
    for (let j = 0; j < header.numRecords; j++) {
      const at = header.idxt + 4 + 2 * j;
      if (at + 2 > record.length) throw new Error('Invalid INDX record');
      const offset = rv.getUint16(at);
      if (offset >= record.length) throw new Error('Invalid INDX record');
      const nameLength = record[offset];
      const name = utf8.decode(record.subarray(offset + 1, offset + 1 + nameLength));
      const controlStart = offset + 1 + nameLength;
      let pos = controlStart + numControlBytes;
      if (pos > record.length) throw new Error('Invalid INDX record');

      /** @type {{ tag: number, numValues: number, count?: number, bytes?: number }[]} */
      const groups = [];
      let controlIndex = 0;
      for (const [tag, numValues, mask, end] of tags) {
        if (end & 1) { controlIndex++; continue; }
        const masked = record[controlStart + controlIndex] & mask;
        if (masked === mask) {
          if (countBitsSet(mask) > 1) {
            const [size, n] = readVarLen(record, pos);
            pos += n;
            groups.push({ tag, numValues, bytes: size });
          } else groups.push({ tag, numValues, count: 1 });
        } else groups.push({ tag, numValues, count: masked >> countTrailingZeros(mask) });
      }

      /** @type {Record<number, number[]>} */
      const tagMap = {};
      for (const { tag, numValues, count, bytes } of groups) {
        const values = [];
        const read = () => {
          if (pos >= record.length) throw new Error('Invalid INDX record');
          const [value, n] = readVarLen(record, pos);
          pos += n;
          values.push(value);
          return n;
        };
        if (count != null) for (let k = 0; k < count * numValues; k++) read();
        else for (let consumed = 0; consumed < bytes;) consumed += read();
        tagMap[tag] = values;
      }
      table.push({ name, tagMap });
    }
  }
  return { table, cncx };
}

/**
 * The container reader. `open(file)` reads the headers and resolves to the finished Book: an
 * old-style book or a KF8 book.
 */
export class MOBI {
  /** @type {Blob} */
  #file;
  /** record start offsets, with the file size after the last */
  #offsets = /** @type {number[]} */ ([]);
  /** record number of the chosen header record */
  #start = 0;
  /** first resource record of the file's first header (absolute) */
  #resourceStart = 0;
  /** @type {TextDecoder} */
  #decoder = utf8;
  /** @type {(data: Uint8Array) => Uint8Array} */
  #decompress = data => data;
  /** @type {Record<string, any>} */
  pdb = {};
  /** @type {{ palmdoc: Record<string, any>, mobi: Record<string, any>, exth?: Record<string, any>, kf8?: Record<string, any> }} */
  headers = { palmdoc: {}, mobi: {} };
  /** @type {(data: Uint8Array) => Uint8Array} */
  unzlib;

  /** @param {{ unzlib: (data: Uint8Array) => Uint8Array }} options */
  constructor({ unzlib }) {
    this.unzlib = unzlib;
  }

  /**
   * Reads the database header, the record table and the header record (the KF8 half of a
   * combined file when it opens) and builds the Book.
   * @param {Blob} file
   * @returns {Promise<Book>}
   */
  async open(file) {
    this.#file = file;
    this.locales = await loadLocales();
    if (file.size < 78) throw new Error('Missing MOBI header');
    this.pdb = getStruct(PDB_HEADER, await readBytes(file, 0, 78));
    const n = this.pdb.numRecords;
    const tableEnd = 78 + n * 8;
    if (!n || tableEnd > file.size) throw new Error('Invalid record table');
    const table = view(await readBytes(file, 78, tableEnd));
    // A truncated or damaged table would read empty or overlapping records: every record must
    // start after the table, no earlier than the one before, and within the file.
    let last = tableEnd;
    for (let i = 0; i < n; i++) {
      const offset = table.getUint32(i * 8);
      if (offset < last || offset > file.size) throw new Error('Invalid record table');
      this.#offsets.push(offset);
      last = offset;
    }
    this.#offsets.push(file.size);

    this.headers = this.#getHeaders(await this.#loadAbsolute(0));
    this.#resourceStart = this.headers.mobi.resourceStart;
    let isKF8 = this.headers.mobi.version >= 8;
    if (!isKF8) {
      const boundary = this.headers.exth?.boundary;
      if (boundary != null && boundary < NONE) {
        try {
          this.headers = this.#getHeaders(await this.#loadAbsolute(boundary));
          this.#start = boundary;
          isKF8 = true;
        } catch (e) {
          console.warn('Failed to open KF8; falling back to MOBI');
          console.warn(e);
        }
      }
    }
    await this.#setup();
    return isKF8 ? new KF8(this).init() : new MOBI6(this).init();
  }

  /** @param {Uint8Array} buf */
  #getHeaders(buf) {
    const palmdoc = getStruct(PALMDOC_HEADER, buf);
    const mobi = getStruct(MOBI_HEADER, buf);
    if (mobi.magic !== 'MOBI') throw new Error('Missing MOBI header');
    // Encrypted text does not decode into a book: refuse it rather than show garbage.
    if (palmdoc.encryption) throw new Error('Encrypted book not supported');
    const { titleOffset, titleLength, localeLanguage, localeRegion } = mobi;
    mobi.title = titleOffset < buf.length ? buf.slice(titleOffset, Math.min(buf.length, titleOffset + titleLength)) : new Uint8Array();
    mobi.language = this.locales?.[localeLanguage]
      ? this.locales[localeLanguage][localeRegion >> 2] ?? this.locales[localeLanguage][0] : undefined;
    const exth = mobi.exthFlag & 0x40 ? this.#getEXTH(buf, mobi.length + 16, mobi.encoding) : undefined;
    const kf8 = mobi.version >= 8 ? getStruct(KF8_HEADER, buf) : undefined;
    // fields past the end of a short MOBI header belong to what follows it
    const headerEnd = mobi.length + 16;
    if (headerEnd < 244) mobi.trailingFlags = 0;
    if (headerEnd < 248) mobi.indx = NONE;
    return { palmdoc, mobi, exth, kf8 };
  }

  /**
   * The EXTH records, read only within the header record; a record shorter than its own
   * 8-byte head ends the list.
   * @param {Uint8Array} buf @param {number} start @param {number} encoding
   */
  #getEXTH(buf, start, encoding) {
    const header = getStruct(EXTH_HEADER, buf, start);
    if (header.magic !== 'EXTH') return undefined;
    const decoder = new TextDecoder(encoding === 1252 ? 'windows-1252' : 'utf-8');
    const bv = view(buf);
    /** @type {Record<string, any>} */
    const results = {};
    let pos = start + 12;
    for (let i = 0; i < header.count && pos + 8 <= buf.length; i++) {
      const type = bv.getUint32(pos);
      const length = bv.getUint32(pos + 4);
      if (length < 8 || pos + length > buf.length) break;
      const known = EXTH_RECORD_TYPE[type];
      if (known) {
        const [name, kind, many] = known;
        const data = buf.subarray(pos + 8, pos + length);
        const value = kind === 'uint' ? getUint(data) : decoder.decode(data);
        if (many) (results[name] ??= []).push(value);
        else results[name] = value;
      }
      pos += length;
    }
    return results;
  }

  /** The language table: primary language → tags by sublanguage. @type {Record<number, (string | null)[]> | undefined} */
  locales;

  async #setup() {
    const { palmdoc, mobi } = this.headers;
    this.#decoder = new TextDecoder(mobi.encoding === 1252 ? 'windows-1252' : 'utf-8');
    if (palmdoc.compression === 1) this.#decompress = data => data;
    else if (palmdoc.compression === 2) this.#decompress = decompressPalmDOC;
    else if (palmdoc.compression === 17480) {
      const huff = await this.loadRecord(mobi.huffcdic);
      const cdics = [];
      for (let i = 1; i < mobi.numHuffcdic; i++) cdics.push(await this.loadRecord(mobi.huffcdic + i));
      this.#decompress = makeHuffCdic(huff, cdics);
    } else throw new Error('Unknown compression type');
  }

  /** @param {number} index */
  async #loadAbsolute(index) {
    if (!(Number.isInteger(index) && index >= 0 && index < this.#offsets.length - 1)) throw new Error('Record index out of bounds');
    return readBytes(this.#file, this.#offsets[index], this.#offsets[index + 1]);
  }

  /**
   * A record counted from the chosen header record.
   * @param {number} index
   */
  loadRecord(index) {
    return this.#loadAbsolute(this.#start + index);
  }

  /**
   * The first four bytes of a record counted from the chosen header record, as a string.
   * @param {number} index
   */
  async loadMagic(index) {
    const i = this.#start + index;
    if (!(Number.isInteger(i) && i >= 0 && i < this.#offsets.length - 1)) throw new Error('Record index out of bounds');
    const start = this.#offsets[i];
    return latin1.decode(await readBytes(this.#file, start, Math.min(start + 4, this.#offsets[i + 1])));
  }

  /** Number of records in the file. */
  get numRecords() { return this.#offsets.length - 1; }

  /** Record number of the chosen header record. */
  get start() { return this.#start; }

  /**
   * Text record `index` (0-based), trailing entries removed and decompressed.
   * @param {number} index
   */
  async loadText(index) {
    const record = await this.loadRecord(index + 1);
    return this.#decompress(removeTrailingEntries(record, this.headers.mobi.trailingFlags ?? 0));
  }

  /**
   * Text records `first` to `first + count − 1`, read in one slice of the file, each with its
   * trailing entries removed and decompressed.
   * @param {number} first
   * @param {number} count
   */
  async loadTexts(first, count) {
    const a = this.#start + first + 1, b = a + count;
    if (!(Number.isInteger(a) && a >= 0 && count >= 0 && b <= this.#offsets.length - 1)) throw new Error('Record index out of bounds');
    const bytes = await readBytes(this.#file, this.#offsets[a], this.#offsets[b]);
    const flags = this.headers.mobi.trailingFlags ?? 0;
    const out = [];
    for (let i = a; i < b; i++) {
      const record = bytes.subarray(this.#offsets[i] - this.#offsets[a], this.#offsets[i + 1] - this.#offsets[a]);
      out.push(this.#decompress(removeTrailingEntries(record, flags)));
    }
    return out;
  }

  /**
   * A resource, counted from the first resource record of the file's first header: fonts
   * de-obfuscated and inflated, audio and video without their 12-byte head, anything else
   * (images) as stored.
   * @param {number} index
   */
  async loadResource(index) {
    const buf = await this.#loadAbsolute(this.#resourceStart + index);
    const magic = latin1.decode(buf.subarray(0, 4));
    if (magic === 'FONT') return this.#getFont(buf);
    if (magic === 'VIDE' || magic === 'AUDI') return buf.subarray(12);
    return buf;
  }

  /** @param {Uint8Array} buf */
  #getFont(buf) {
    const { flags, dataStart, keyLength, keyStart } = getStruct(FONT_HEADER, buf);
    /** @type {Uint8Array} */
    let data = buf.slice(Math.min(dataStart ?? buf.length, buf.length));
    if (flags & 2 && keyLength > 0) {
      const key = buf.subarray(keyStart, keyStart + keyLength);
      if (key.length) {
        const n = Math.min(keyLength === 16 ? 1024 : 1040, data.length);
        for (let i = 0; i < n; i++) data[i] ^= key[i % key.length];
      }
    }
    if (flags & 1) {
      try {
        data = this.unzlib(data);
      } catch (e) {
        console.warn('Failed to decompress font');
        console.warn(e);
      }
    }
    return data;
  }

  /** @param {Uint8Array} bytes */
  decode(bytes) {
    return this.#decoder.decode(bytes);
  }

  /** @param {string} str */
  encode(str) {
    return new TextEncoder().encode(str);
  }

  /** The NCX tree: the entries of heading level 0 with their children. */
  async getNCX() {
    const index = this.headers.mobi.indx;
    if (index == null || index === NONE) return undefined;
    const { table, cncx } = await getIndexData(index, i => this.loadRecord(i));
    const items = table.map(({ tagMap }, i) => ({
      index: i,
      offset: tagMap[1]?.[0],
      size: tagMap[2]?.[0],
      label: cncx[tagMap[3]?.[0]] ?? '',
      headingLevel: tagMap[4]?.[0],
      pos: tagMap[6],
      parent: tagMap[21]?.[0],
      firstChild: tagMap[22]?.[0],
      lastChild: tagMap[23]?.[0],
      /** @type {any[] | undefined} */
      children: undefined,
    }));
    /** @type {Map<number, typeof items>} */
    const byParent = new Map();
    for (const item of items) {
      if (item.parent == null) continue;
      if (!byParent.has(item.parent)) byParent.set(item.parent, []);
      byParent.get(item.parent).push(item);
    }
    const path = new Set();
    /** @param {typeof items[number]} item */
    const withChildren = item => {
      if (item.firstChild == null) return item;
      if (path.has(item.index)) throw new Error('Invalid NCX: parents in a cycle');
      path.add(item.index);
      item.children = (byParent.get(item.index) ?? []).map(withChildren);
      path.delete(item.index);
      return item;
    };
    return items.filter(item => item.headingLevel === 0).map(withChildren);
  }

  /** Descriptive data from the headers, character references decoded. */
  getMetadata() {
    const { mobi } = this.headers;
    const exth = this.headers.exth ?? {};
    return {
      identifier: String(mobi.uid),
      title: unescapeHTML(exth.title || this.decode(mobi.title)),
      author: exth.creator?.map(unescapeHTML),
      publisher: unescapeHTML(exth.publisher),
      language: exth.language ?? mobi.language,
      published: exth.date,
      description: unescapeHTML(exth.description),
      subject: exth.subject?.map(unescapeHTML),
      rights: unescapeHTML(exth.rights),
      contributor: exth.contributor,
    };
  }

  /** The cover image (EXTH cover, else thumbnail) as an untyped Blob, or undefined. */
  async getCover() {
    const exth = this.headers.exth ?? {};
    const offset = exth.coverOffset != null && exth.coverOffset < NONE ? exth.coverOffset
      : exth.thumbnailOffset != null && exth.thumbnailOffset < NONE ? exth.thumbnailOffset : null;
    if (offset == null) return undefined;
    return new Blob([/** @type {BlobPart} */ (await this.loadResource(offset))]);
  }
}

// ---------------------------------------------------------------------------------------------
// Old-style books

/** @typedef {{ raw: Uint8Array, start: number, end: number }} MOBI6Section */

/** An old-style book: one HTML text cut at page breaks, linked by byte offsets. */
export class MOBI6 {
  parser = new DOMParser();
  /** @type {Book['sections']} */
  sections = [];
  /** @type {TOCItem[] | undefined} */
  toc;
  /** @type {Landmark[] | undefined} */
  landmarks;
  /** @type {Record<string, any>} */
  metadata = {};
  /** @type {MOBI6Section[]} */
  #sections = [];
  /** link targets: the digits as written, in numeric order */
  #fileposList = /** @type {string[]} */ ([]);
  #textCache = new Map();
  #urlCache = new Map();
  /** @type {Map<number, Promise<string>>} */
  #resourceURLs = new Map();

  /** @param {MOBI} mobi */
  constructor(mobi) {
    this.mobi = mobi;
  }

  /** Loads the whole text, cuts it into sections and reads the guide and contents page. */
  async init() {
    const array = concatBytes(await this.mobi.loadTexts(0, this.mobi.headers.palmdoc.numTextRecords));
    // one character per byte, so that match positions are byte offsets
    const str = latin1.decode(array);

    const starts = [0];
    for (const m of str.matchAll(PAGEBREAK_RE)) if (m.index > 0) starts.push(m.index);
    this.#sections = starts.map((start, i) => {
      const end = i + 1 < starts.length ? starts[i + 1] : array.length;
      return { raw: array.subarray(start, end), start, end };
    });
    this.sections = this.#sections.map((section, index) => ({
      id: index,
      load: () => this.loadSection(section),
      createDocument: () => this.createDocument(section),
      size: section.end - section.start,
    }));

    const targets = new Map();
    for (const m of str.matchAll(/<[^<>]*?filepos=['"]?(\d+)/gi)) targets.set(m[1], Number(m[1]));
    this.#fileposList = [...targets.keys()].sort((a, b) => targets.get(a) - targets.get(b));

    try {
      const doc = await this.createDocument(this.#sections[0]);
      this.landmarks = Array.from(doc.querySelectorAll('reference'), ref => ({
        label: ref.getAttribute('title') ?? '',
        type: ref.getAttribute('type')?.split(/\s+/).filter(Boolean),
        href: `filepos:${ref.getAttribute('filepos')}`,
      }));
      const tocHref = this.landmarks.find(l => l.type?.includes('toc'))?.href;
      const target = tocHref ? this.resolveHref(tocHref) : null;
      if (target) this.toc = this.#contentsPage(await this.createDocument(this.#sections[target.index]));
    } catch (e) {
      console.warn(e);
    }
    this.metadata = this.mobi.getMetadata();
    return this;
  }

  /**
   * The table of contents read from the book's contents page, nested by the indentation the
   * paragraphs and block quotes around each link give it.
   * @param {Document} doc
   */
  #contentsPage(doc) {
    /** @type {TOCItem[]} */
    const items = [];
    /** @type {TOCItem | null} */
    let lastItem = null;
    let lastLevel = 0, lastIndent = 0;
    const levelOfIndent = new Map();
    const parentOfLevel = new Map();
    for (const a of doc.querySelectorAll('a[filepos]')) {
      let indent = 0;
      for (let el = a.parentElement; el; el = el.parentElement) {
        const name = el.localName;
        if (name === 'p') indent += 1.5;
        else if (name === 'blockquote') indent += 2;
      }
      /** @type {TOCItem} */
      const item = { label: a.textContent?.trim() ?? '', href: `filepos:${a.getAttribute('filepos')}` };
      const level = indent > lastIndent ? lastLevel + 1
        : indent === lastIndent ? lastLevel
          : levelOfIndent.get(indent) ?? Math.max(0, lastLevel - 1);
      if (level > lastLevel) {
        if (lastItem) {
          (lastItem.subitems ??= []).push(item);
          parentOfLevel.set(level, lastItem);
        } else items.push(item);
      } else {
        const parent = parentOfLevel.get(level);
        if (parent) parent.subitems.push(item);
        else items.push(item);
      }
      levelOfIndent.set(indent, level);
      lastItem = item;
      lastLevel = level;
      lastIndent = indent;
    }
    return items;
  }

  /**
   * The section's text with an empty anchor before every link target inside it, decoded, the
   * page-break tags removed.
   * @param {MOBI6Section} section
   */
  loadText(section) {
    if (this.#textCache.has(section)) return this.#textCache.get(section);
    const { raw, start, end } = section;
    const encoder = new TextEncoder();
    const parts = [];
    let at = 0;
    for (const digits of this.#fileposList) {
      const pos = Number(digits);
      if (pos < start || pos >= end) continue;
      parts.push(raw.subarray(at, pos - start), encoder.encode(`<a id="filepos${digits}"></a>`));
      at = pos - start;
    }
    parts.push(raw.subarray(at));
    const text = this.mobi.decode(concatBytes(parts)).replace(PAGEBREAK_RE, '');
    this.#textCache.set(section, text);
    return text;
  }

  /** @param {MOBI6Section} section */
  createDocument(section) {
    return this.parser.parseFromString(this.loadText(section), 'text/html');
  }

  /** @param {number} index */
  #resourceURL(index) {
    if (!this.#resourceURLs.has(index)) {
      const promise = this.mobi.loadResource(index).then(bytes => URL.createObjectURL(new Blob([/** @type {BlobPart} */ (bytes)])));
      this.#resourceURLs.set(index, promise);
      promise.catch(() => this.#resourceURLs.delete(index));
    }
    return this.#resourceURLs.get(index);
  }

  /**
   * The section as an HTML document URL, its images and media pointing at resource URLs and its
   * links at "filepos:" hrefs.
   * @param {MOBI6Section} section
   */
  async loadSection(section) {
    if (this.#urlCache.has(section)) return this.#urlCache.get(section);
    const doc = this.createDocument(section);
    const style = doc.createElement('style');
    style.textContent = 'blockquote { margin-block-start: 0; margin-block-end: 0; margin-inline-start: 1em; margin-inline-end: 0; }';
    doc.head.append(style);
    for (const img of doc.querySelectorAll('img[recindex]')) {
      const recindex = img.getAttribute('recindex');
      try {
        img.setAttribute('src', await this.#resourceURL(Number(recindex) - 1));
      } catch {
        console.warn(`Failed to load image ${recindex}`);
      }
    }
    for (const media of doc.querySelectorAll('[mediarecindex]')) {
      const mediarecindex = media.getAttribute('mediarecindex');
      const recindex = media.getAttribute('recindex');
      try {
        media.setAttribute('src', await this.#resourceURL(Number(mediarecindex) - 1));
        if (recindex != null) media.setAttribute('poster', await this.#resourceURL(Number(recindex) - 1));
      } catch {
        console.warn(`Failed to load media ${mediarecindex}`);
      }
    }
    for (const a of doc.querySelectorAll('[filepos]')) a.setAttribute('href', `filepos:${a.getAttribute('filepos')}`);
    const html = `<!DOCTYPE html>\n${doc.documentElement.outerHTML}`;
    const url = URL.createObjectURL(new Blob([html], { type: MIME.HTML }));
    this.#urlCache.set(section, url);
    return url;
  }

  /**
   * "filepos:N" → the first section ending beyond N, anchored at the element inserted for N.
   * @param {string} href
   * @returns {ResolvedTarget | null}
   */
  resolveHref(href) {
    const m = /^filepos:(\d+)$/.exec(href ?? '');
    if (!m) return null;
    const pos = Number(m[1]);
    const index = this.#sections.findIndex(section => section.end > pos);
    if (index < 0) return null;
    const id = `filepos${m[1]}`;
    return { index, anchor: doc => textAfter(doc.getElementById(id)) };
  }

  /** @param {string | null} href */
  splitTOCHref(href) {
    const target = href ? this.resolveHref(href) : null;
    return target ? [target.index, `filepos${/^filepos:(\d+)/.exec(href)[1]}`] : [];
  }

  /** @param {Document} doc @param {string} id */
  getTOCFragment(doc, id) {
    return doc.getElementById(id);
  }

  /** @param {string} href */
  isExternal(href) {
    return /^(?!blob|filepos)\w+:/i.test(href ?? '');
  }

  getCover() {
    return this.mobi.getCover();
  }

  destroy() {
    for (const url of this.#urlCache.values()) URL.revokeObjectURL(url);
    this.#urlCache.clear();
    for (const promise of this.#resourceURLs.values()) promise.then(url => URL.revokeObjectURL(url), () => {});
    this.#resourceURLs.clear();
  }
}

// ---------------------------------------------------------------------------------------------
// KF8 books

/**
 * @typedef {{ index: number, name: string, numFrag: number, offset: number, length: number }} Skeleton
 * @typedef {{ insertOffset: number, selector: string, index: number, offset: number, length: number }} Fragment
 * @typedef {{ skeleton: Skeleton, frags: Fragment[], length: number, totalLength: number }} KF8Section
 */

/** Bytes that grow at one end without copying everything each time. */
class GrowingBytes {
  #buf = new Uint8Array(0);
  #length = 0;
  #atEnd;
  /** @param {boolean} atEnd  true: bytes are added in front and kept at the end of the buffer */
  constructor(atEnd) { this.#atEnd = atEnd; }
  get length() { return this.#length; }
  /** @param {Uint8Array} bytes */
  add(bytes) {
    const need = this.#length + bytes.length;
    if (need > this.#buf.length) {
      const next = new Uint8Array(Math.max(need, this.#buf.length * 2, 65536));
      if (this.#atEnd) next.set(this.bytes, next.length - this.#length);
      else next.set(this.bytes);
      this.#buf = next;
    }
    if (this.#atEnd) this.#buf.set(bytes, this.#buf.length - need);
    else this.#buf.set(bytes, this.#length);
    this.#length = need;
  }
  get bytes() {
    return this.#atEnd ? this.#buf.subarray(this.#buf.length - this.#length) : this.#buf.subarray(0, this.#length);
  }
}

/**
 * Bytes into which pieces are inserted at any place, joined once at the end (a section may have
 * hundreds of fragments; copying the whole text for each would cost the square of its length).
 */
class ByteRope {
  /** @type {Uint8Array[]} */
  #pieces;
  /** @param {Uint8Array} bytes */
  constructor(bytes) {
    this.#pieces = [bytes];
    this.length = bytes.length;
  }
  /** @param {number} at @param {Uint8Array} bytes */
  insert(at, bytes) {
    let pos = 0;
    for (let i = 0; i < this.#pieces.length; i++) {
      const piece = this.#pieces[i];
      if (at <= pos + piece.length) {
        const k = at - pos;
        this.#pieces.splice(i, 1, piece.subarray(0, k), bytes, piece.subarray(k));
        this.length += bytes.length;
        return;
      }
      pos += piece.length;
    }
    this.#pieces.push(bytes);
    this.length += bytes.length;
  }
  bytes() {
    return concatBytes(this.#pieces);
  }
}

/** A KF8 book: XHTML documents assembled from skeletons and fragments. */
export class KF8 {
  parser = new DOMParser();
  serializer = new XMLSerializer();
  transformTarget = new EventTarget();
  /** @type {Book['sections']} */
  sections = [];
  /** @type {TOCItem[] | undefined} */
  toc;
  /** @type {Landmark[] | undefined} */
  landmarks;
  /** @type {string | undefined} */
  dir;
  /** @type {Record<string, any>} */
  rendition = {};
  /** @type {Record<string, any>} */
  metadata = {};
  /** @type {{ fdst?: [number, number][], skel: Skeleton[], frag: Fragment[] }} */
  #tables = { skel: [], frag: [] };
  /** @type {KF8Section[]} */
  #sections = [];
  #fullRawLength = /** @type {number | undefined} */ (undefined);
  #head = new GrowingBytes(false);
  #tail = new GrowingBytes(true);
  #lastLoadedHead = -1;
  #lastLoadedTail = 0;
  /** documents and resources: section or address → URL */
  #cache = new Map();
  /** @type {Map<string, Promise<string>>} */
  #pending = new Map();
  /** fragment id → offsets that TOC entries point into */
  #fragmentOffsets = new Map();
  /** fragment id → offset → selector */
  #fragmentSelectors = new Map();
  /** address → SVG root element to put in place of images of it */
  #inlineMap = new Map();
  #type = MIME.XHTML;

  /** @param {MOBI} mobi */
  constructor(mobi) {
    this.mobi = mobi;
    this.#lastLoadedTail = mobi.headers.palmdoc.numTextRecords;
  }

  async init() {
    const loadRecord = (/** @type {number} */ i) => this.mobi.loadRecord(i);
    const kf8 = this.mobi.headers.kf8 ?? {};

    try {
      const fdst = await loadRecord(kf8.fdst);
      const header = getStruct({ magic: [0, 4, 'string'], count: [8, 4, 'uint'] }, fdst);
      if (header.magic !== 'FDST') throw new Error('Missing FDST record');
      const fv = view(fdst);
      /** @type {[number, number][]} */
      const table = [];
      for (let i = 0; i < header.count && 12 + i * 8 + 8 <= fdst.length; i++) {
        table.push([fv.getUint32(12 + i * 8), fv.getUint32(16 + i * 8)]);
      }
      this.#tables.fdst = table;
      this.#fullRawLength = table.at(-1)?.[1];
    } catch { /* no flows: text is read from the front only */ }

    const value = (/** @type {IndexEntry} */ e, /** @type {number} */ tag, i = 0) => {
      const v = e.tagMap[tag]?.[i];
      if (v == null) throw new Error('Invalid INDX record');
      return v;
    };
    const skel = (await getIndexData(kf8.skel, loadRecord)).table.map((e, index) => ({
      index, name: e.name, numFrag: value(e, 1), offset: value(e, 6), length: value(e, 6, 1),
    }));
    const fragData = await getIndexData(kf8.frag, loadRecord);
    const frag = fragData.table.map(e => ({
      insertOffset: parseInt(e.name, 10),
      selector: fragData.cncx[e.tagMap[2]?.[0]],
      index: value(e, 4),
      offset: value(e, 6),
      length: value(e, 6, 1),
    }));
    this.#tables.skel = skel;
    this.#tables.frag = frag;

    let fragStart = 0, totalLength = 0;
    this.#sections = skel.map(skeleton => {
      const frags = frag.slice(fragStart, fragStart + skeleton.numFrag);
      fragStart += skeleton.numFrag;
      const length = skeleton.length + frags.reduce((n, f) => n + f.length, 0);
      totalLength += length;
      return { skeleton, frags, length, totalLength };
    });

    const pageSpreads = await this.#pageSpreads();
    this.sections = this.#sections.map((section, index) => section.frags.length ? {
      id: index,
      load: () => this.loadSection(section),
      createDocument: () => this.createDocument(section),
      size: section.length,
      pageSpread: pageSpreads.get(index),
    } : { linear: 'no' });

    try {
      const ncx = await this.mobi.getNCX();
      /** @returns {TOCItem} */
      const map = (/** @type {any} */ { label, pos, children }) => {
        const [fid, off] = pos ?? [];
        if (!this.#fragmentOffsets.has(fid)) this.#fragmentOffsets.set(fid, []);
        this.#fragmentOffsets.get(fid).push(off);
        return { label: unescapeHTML(label), href: makePosURI(fid, off), subitems: children?.map(map) };
      };
      this.toc = ncx?.map(map);
    } catch (e) {
      console.warn(e);
    }

    try {
      if (kf8.guide != null && kf8.guide !== NONE) {
        const { table, cncx } = await getIndexData(kf8.guide, loadRecord);
        this.landmarks = table.map(({ name, tagMap }) => ({
          label: cncx[tagMap[1]?.[0]] ?? '',
          type: name?.split(/\s+/).filter(Boolean),
          href: makePosURI(tagMap[6]?.[0] ?? tagMap[3]?.[0], 0),
        }));
      }
    } catch (e) {
      console.warn(e);
    }

    const exth = this.mobi.headers.exth ?? {};
    this.dir = exth.pageProgressionDirection;
    const [width, height] = exth.originalResolution?.split('x') ?? [];
    this.rendition = {
      layout: exth.fixedLayout === 'true' ? 'pre-paginated' : 'reflowable',
      viewport: width && height ? { width, height } : {},
    };
    this.metadata = this.mobi.getMetadata();
    return this;
  }

  /** Page spreads by skeleton number, from the embedded spine (the last RESC record). */
  async #pageSpreads() {
    /** @type {Map<number, 'left' | 'right' | 'center'>} */
    const spreads = new Map();
    const start = this.mobi.headers.kf8?.resourceStart;
    if (start == null || start >= NONE) return spreads;
    let resc = -1;
    for (let i = start; this.mobi.start + i < this.mobi.numRecords; i++) {
      try {
        if (await this.mobi.loadMagic(i) === 'RESC') resc = i;
      } catch { /* passed over */ }
    }
    if (resc < 0) return spreads;
    try {
      let text = this.mobi.decode((await this.mobi.loadRecord(resc)).subarray(16)).replace(/\0/g, '');
      const i = text.indexOf('?>');
      if (i >= 0) text = text.slice(i + 2);
      const doc = this.parser.parseFromString(`<package>${text}</package>`, 'application/xml');
      for (const spine of doc.getElementsByTagNameNS('*', 'spine')) {
        for (const itemref of spine.getElementsByTagNameNS('*', 'itemref')) {
          const skelid = parseInt(itemref.getAttribute('skelid'), 10);
          const spread = pageSpreadOf(itemref.getAttribute('properties')?.split(' ') ?? []);
          if (Number.isInteger(skelid) && spread) spreads.set(skelid, spread);
        }
      }
    } catch (e) {
      console.warn(e);
    }
    return spreads;
  }

  /**
   * The book text's bytes from `start` to `end`, decompressing text records from whichever end
   * of the book is nearer.
   * @param {number} start
   * @param {number} end
   */
  async loadRaw(start, end) {
    const numTextRecords = this.mobi.headers.palmdoc.numTextRecords;
    const fromHead = end - this.#head.length;
    const fromTail = this.#fullRawLength == null ? Infinity : (this.#fullRawLength - this.#tail.length) - start;
    // records are read a few at a time: as many as the missing bytes need at the nominal size
    const recordSize = this.mobi.headers.palmdoc.recordSize || 4096;
    const batch = (/** @type {number} */ bytes) => Math.min(64, Math.max(1, Math.ceil(bytes / recordSize)));
    if (fromHead <= 0 || fromHead < fromTail) {
      while (this.#head.length < end) {
        const first = this.#lastLoadedHead + 1;
        const count = Math.min(batch(end - this.#head.length), numTextRecords - first);
        if (count <= 0) throw new Error('Text ends before the requested range');
        for (const text of await this.mobi.loadTexts(first, count)) this.#head.add(text);
        this.#lastLoadedHead += count;
      }
      return this.#head.bytes.slice(start, end);
    }
    while (this.#fullRawLength - this.#tail.length > start) {
      const count = Math.min(batch(this.#fullRawLength - this.#tail.length - start), this.#lastLoadedTail);
      if (count <= 0) throw new Error('Text ends before the requested range');
      const texts = await this.mobi.loadTexts(this.#lastLoadedTail - count, count);
      for (let i = texts.length - 1; i >= 0; i--) this.#tail.add(texts[i]);
      this.#lastLoadedTail -= count;
    }
    const tailStart = this.#fullRawLength - this.#tail.length;
    if (end - tailStart > this.#tail.length) throw new Error('Text ends before the requested range');
    return this.#tail.bytes.slice(start - tailStart, end - tailStart);
  }

  /** @param {number} index */
  loadFlow(index) {
    const entry = this.#tables.fdst?.[index];
    if (index >= NONE || !entry) return Promise.reject(new Error(`No flow ${index}`));
    return this.loadRaw(entry[0], entry[1]);
  }

  /** @param {number} fid @param {number} off */
  #getFragmentSelector(fid, off) {
    return this.#fragmentSelectors.get(fid)?.get(off);
  }

  /** @param {number} fid @param {number} off @param {string | undefined} selector */
  #setFragmentSelector(fid, off, selector) {
    if (!this.#fragmentSelectors.has(fid)) this.#fragmentSelectors.set(fid, new Map());
    this.#fragmentSelectors.get(fid).set(off, selector);
  }

  /**
   * A section's text: its skeleton with every fragment inserted. Selectors for the TOC offsets
   * that point into its fragments are noted on the way.
   * @param {KF8Section} section
   */
  async loadText(section) {
    const { skeleton, frags, length } = section;
    const raw = await this.loadRaw(skeleton.offset, skeleton.offset + length);
    const skel = new ByteRope(raw.subarray(0, skeleton.length));
    /** @type {[position: number, marker: Uint8Array][]} */
    const markers = [];
    for (const frag of frags) {
      const insertOffset = frag.insertOffset - skeleton.offset;
      const offset = skeleton.length + frag.offset;
      const fragRaw = raw.subarray(offset, offset + frag.length);
      if (!(insertOffset >= 0 && insertOffset <= skel.length)) throw new Error('Invalid fragment offset');
      skel.insert(insertOffset, fragRaw);
      for (const m of markers) if (m[0] >= insertOffset) m[0] += fragRaw.length;
      for (const off of this.#fragmentOffsets.get(frag.index) ?? []) {
        const [selector, marker] = positionSelector(this.mobi.decode(fragRaw.subarray(off)), frag.index, off);
        this.#setFragmentSelector(frag.index, off, selector);
        if (marker && off <= fragRaw.length) {
          markers.push([insertOffset + off, this.mobi.encode(`<a id="${positionMarkerId(frag.index, off)}"></a>`)]);
        }
      }
    }
    // markers go in last, from the back, so that the positions noted stay true
    markers.sort((a, b) => b[0] - a[0]);
    for (const [position, marker] of markers) skel.insert(position, marker);
    return this.mobi.decode(skel.bytes());
  }

  /** @param {KF8Section} section */
  async createDocument(section) {
    return parseMarkup(await this.loadText(section), /** @type {DOMParserSupportedType} */ (this.#type));
  }

  /**
   * Replaces every flow and embed address in a text, one after another, by the URL of what it
   * names (an SVG to be inlined keeps its address).
   * @param {string} str
   * @param {string[]} [parents]  addresses through which this text was reached
   */
  async replaceResources(str, parents = []) {
    const urls = new Map();
    for (const [address] of str.matchAll(RESOURCE_RE)) {
      if (urls.has(address)) continue;
      // a resource that refers back to one it is part of keeps its address
      urls.set(address, parents.includes(address) ? address : await this.loadResource(address, parents));
    }
    return urls.size ? str.replace(RESOURCE_RE, m => urls.get(m)) : str;
  }

  /**
   * The URL of a flow or embed address (cached), after the "data" event on `transformTarget`.
   * @param {string} address
   * @param {string[]} [parents]
   */
  async loadResource(address, parents = []) {
    if (this.#cache.has(address)) return this.#cache.get(address);
    if (this.#pending.has(address)) return this.#pending.get(address);
    const promise = this.#makeResource(address, parents);
    this.#pending.set(address, promise);
    try {
      const url = await promise;
      this.#cache.set(address, url);
      return url;
    } finally {
      this.#pending.delete(address);
    }
  }

  /** @param {string} address @param {string[]} parents */
  async #makeResource(address, parents) {
    const [, kind, id, type] = /^kindle:(flow|embed):(\w+)(?:\?mime=(\w+\/[-+.\w]+))?/.exec(address);
    const number = parseInt(id, 32);
    const bytes = kind === 'flow' ? await this.loadFlow(number) : await this.mobi.loadResource(number - 1);
    /** @type {string | Uint8Array} */
    let data = bytes;
    if ([MIME.XHTML, MIME.HTML, MIME.CSS, MIME.SVG].includes(type)) {
      data = await this.replaceResources(this.mobi.decode(bytes), [...parents, address]);
    }
    const detail = { data, type };
    this.transformTarget.dispatchEvent(new CustomEvent('data', { detail }));
    const newData = await detail.data;
    const newType = await detail.type;
    if (newType === MIME.SVG && typeof newData === 'string') {
      const doc = parseMarkup(newData, MIME.SVG);
      if (doc.getElementsByTagNameNS(SVG_NS, 'image').length) {
        this.#inlineMap.set(address, doc.documentElement);
        return address;
      }
    }
    return URL.createObjectURL(new Blob([/** @type {BlobPart} */ (newData)], { type: newType ?? '' }));
  }

  /**
   * The section as a document URL: resources replaced, parsed as XHTML until a document is not
   * well-formed (then as HTML for the rest of the book's life), SVG wrappers inlined.
   * @param {KF8Section} section
   */
  async loadSection(section) {
    if (this.#cache.has(section)) return this.#cache.get(section);
    const str = await this.replaceResources(await this.loadText(section));
    let doc = parseMarkup(str, /** @type {DOMParserSupportedType} */ (this.#type));
    if (this.#type === MIME.XHTML && (doc.getElementsByTagName('parsererror').length || !doc.documentElement?.namespaceURI)) {
      console.warn('Not well-formed XHTML: this and later documents are read as HTML');
      this.#type = MIME.HTML;
      doc = parseMarkup(str, 'text/html');
    }
    let changed = false;
    for (const [address, svg] of this.#inlineMap) {
      if (!str.includes(address)) continue;
      for (const img of doc.querySelectorAll('img')) {
        if (img.getAttribute('src') === address) { img.replaceWith(doc.importNode(svg, true)); changed = true; }
      }
    }
    // a document left as it was parsed is served as its own text (serialising a long document
    // costs as much as parsing it)
    const text = !changed ? str
      : this.#type === MIME.HTML ? `<!DOCTYPE html>\n${doc.documentElement.outerHTML}` : this.serializer.serializeToString(doc);
    const url = URL.createObjectURL(new Blob([text], { type: this.#type }));
    this.#cache.set(section, url);
    return url;
  }

  /** @param {number} fid */
  #sectionOf(fid) {
    return this.#sections.findIndex(section => section.frags.some(frag => frag.index === fid));
  }

  /**
   * A position address → the section holding that fragment, anchored at the element found at
   * that offset.
   * @param {string} href
   * @returns {Promise<ResolvedTarget | null>}
   */
  async resolveHref(href) {
    const pos = parsePosURI(href);
    if (!pos) return null;
    const { fid, off } = pos;
    const index = this.#sectionOf(fid);
    if (index < 0) return null;
    let selector = this.#getFragmentSelector(fid, off);
    if (selector === undefined) {
      const { skeleton, frags } = this.#sections[index];
      const frag = frags.find(f => f.index === fid);
      const offset = skeleton.offset + skeleton.length + frag.offset;
      const fragRaw = await this.loadRaw(offset, offset + frag.length);
      const [found, marker] = positionSelector(this.mobi.decode(fragRaw.subarray(off)), fid, off);
      selector = found;
      this.#setFragmentSelector(fid, off, selector);
      // the section text puts the marker in from now on
      if (marker) {
        if (!this.#fragmentOffsets.has(fid)) this.#fragmentOffsets.set(fid, []);
        if (!this.#fragmentOffsets.get(fid).includes(off)) this.#fragmentOffsets.get(fid).push(off);
      }
    }
    return { index, anchor: doc => textAfter(doc.querySelector(selector)) };
  }

  /** @param {string | null} href */
  splitTOCHref(href) {
    const pos = parsePosURI(href);
    if (!pos) return [];
    return [this.#sectionOf(pos.fid), pos];
  }

  /** @param {Document} doc @param {{ fid: number, off: number }} pos */
  getTOCFragment(doc, pos) {
    const selector = pos ? this.#getFragmentSelector(pos.fid, pos.off) : undefined;
    return selector ? doc.querySelector(selector) : null;
  }

  /** @param {string} href */
  isExternal(href) {
    return /^(?!blob|kindle)\w+:/i.test(href ?? '');
  }

  getCover() {
    return this.mobi.getCover();
  }

  destroy() {
    for (const url of this.#cache.values()) if (typeof url === 'string' && url.startsWith('blob:')) URL.revokeObjectURL(url);
    this.#cache.clear();
  }
}
