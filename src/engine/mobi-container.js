// The Kindle container: the Palm database header and record table, the header record with its
// PalmDOC, MOBI, EXTH and KF8 fields (and the refusal of encrypted books), the choice of the
// KF8 half of a combined file, and records read through it: text records decompressed, index
// records, resources (fonts de-obfuscated and inflated), metadata and the cover. The file is
// read by slices: the first 78 bytes and the record table at opening, then only the records
// asked for. The book classes read everything through a `MOBIContainer`.
import { NONE, getStruct, getUint, latin1, readBytes, utf8, view } from './mobi-bytes.js';
import { decompressPalmDOC, makeHuffCdic, removeTrailingEntries } from './mobi-compression.js';
import { readNCX } from './mobi-index.js';
import { unescapeHTML } from './mobi-markup.js';

/** @typedef {import('./mobi-bytes.js').FieldTable} FieldTable */

// The language table is made from a package at build time; a computed specifier keeps the type
// checker from reading the generated copy.
const LOCALES_MODULE = './vendor/locales.js';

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
 * The container reader. `read(file)` reads the headers and tells which kind of book the file
 * holds; the book then reads its records through this object.
 */
export class MOBIContainer {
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
   * combined file when it opens) and sets up text decompression.
   * @param {Blob} file
   * @returns {Promise<boolean>} true for a KF8 book, false for an old-style one
   */
  async read(file) {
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
    return isKF8;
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
    return readNCX(index, i => this.loadRecord(i));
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
