// A tiny writer of Kindle files for the tests and benchmarks: Palm database, header record with
// MOBI, EXTH and KF8 fields, text records (stored, PalmDOC literals or HUFF/CDIC with a fixed
// 8-bit code), trailing entries, index records with TAGX and CNCX, FDST, RESC and resources.
// Every field can be overridden so that the tests can also write damaged files.

const enc = new TextEncoder();

/** @param {string | Uint8Array | number[]} x */
export const bytes = x => typeof x === 'string' ? enc.encode(x) : Uint8Array.from(x);
export const u32 = n => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
export const u16 = n => [(n >>> 8) & 255, n & 255];
/** @param {...(Uint8Array | number[])} parts */
export const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
};
/** Forward variable-length number: 7 bits a byte, the last byte marked. */
export const varlen = n => {
  const out = [n & 0x7f | 0x80];
  for (n = Math.floor(n / 128); n > 0; n = Math.floor(n / 128)) out.unshift(n & 0x7f);
  return out;
};
/** Writes `value` at `offset` of `buf` (an array of numbers), growing it as needed. */
const put = (buf, offset, value) => { for (let i = 0; i < value.length; i++) buf[offset + i] = value[i]; };

/**
 * The Palm database: 78-byte header, record table, records.
 * @param {Uint8Array[]} records
 * @param {{ name?: string, type?: string, creator?: string, offsets?: (offsets: number[]) => number[] }} [options]
 */
export function pdb(records, { name = 'book', type = 'BOOK', creator = 'MOBI', offsets } = {}) {
  const head = new Array(78).fill(0);
  put(head, 0, bytes(name).slice(0, 31));
  put(head, 60, bytes(type));
  put(head, 64, bytes(creator));
  put(head, 76, u16(records.length));
  let at = 78 + records.length * 8 + 2;
  let starts = records.map(r => { const s = at; at += r.length; return s; });
  if (offsets) starts = offsets(starts);
  const table = starts.flatMap((s, i) => [...u32(s), 0, 0, 0, i]);
  return concat(head, table, [0, 0], ...records);
}

/** PalmDOC with literals only: valid input for the decompressor, no copies. */
export function palmdocLiterals(data) {
  const out = [];
  for (let i = 0; i < data.length;) {
    const b = data[i];
    if (b === 0 || (b >= 0x09 && b <= 0x7f)) { out.push(b); i++; continue; }
    const run = [];
    while (i < data.length && run.length < 8 && !(data[i] === 0 || (data[i] >= 0x09 && data[i] <= 0x7f))) run.push(data[i++]);
    out.push(run.length, ...run);
  }
  return Uint8Array.from(out);
}

/**
 * Text records of at most `size` bytes each, compressed as asked, with optional trailing data
 * (one multibyte byte of 0 and one trailing entry of three bytes: extra-data flags 3).
 * @param {Uint8Array} text
 * @param {{ compression?: number, size?: number, trailing?: boolean, huff?: ReturnType<typeof huffcdic> }} [options]
 */
export function textRecords(text, { compression = 2, size = 4096, trailing = false, huff } = {}) {
  const records = [];
  for (let i = 0; i < text.length || i === 0; i += size) {
    const chunk = text.subarray(i, i + size);
    let data = compression === 2 ? palmdocLiterals(chunk) : compression === 17480 ? huff.encode(chunk) : chunk;
    if (trailing) data = concat(data, [0x00], [0xaa, 0xbb, 0x83]);
    records.push(data);
  }
  return records;
}

/**
 * HUFF/CDIC records for a dictionary of up to 257 entries with a fixed code: entry i < 255 is
 * the byte i; entries 255 and 256 are the 9-bit codes 1FF and 1FE (found through table 2).
 * `encode` turns plain text into codes of one-byte plain entries (entry b = the byte b for
 * bytes below 255 when the dictionary is `bytesDictionary()`), `encodeIndexes` writes any codes.
 * @param {{ bytes: Uint8Array | number[], plain: boolean }[]} entries
 * @param {{ table1?: (t: number[]) => void, table2?: (t: number[][]) => void }} [damage]
 */
export function huffcdic(entries, damage = {}) {
  const t1 = [];
  for (let b = 0; b < 256; b++) t1.push(b === 255 ? 8 : (0x80 | 8 | ((2 * b) << 8)) >>> 0);
  const t2 = Array.from({ length: 32 }, () => [0, 0]);
  t2[7] = [0x100, 0]; // length 8: nothing below 0x100 is a code here, go on to 9
  t2[8] = [0, 0x1ff + 255]; // length 9: 1FF → 255, 1FE → 256
  damage.table1?.(t1);
  damage.table2?.(t2);
  const huff = concat(bytes('HUFF'), u32(24), u32(24), u32(24 + 1024), new Array(8).fill(0),
    t1.flatMap(u32), t2.flatMap(([min, end]) => [...u32(min), ...u32(end)]));
  const headerLength = 16;
  const offsets = [], data = [];
  let at = entries.length * 2;
  for (const e of entries) {
    offsets.push(...u16(at));
    const b = bytes(e.bytes);
    data.push(...u16(b.length | (e.plain ? 0x8000 : 0)), ...b);
    at += 2 + b.length;
  }
  const cdic = concat(bytes('CDIC'), u32(headerLength), u32(entries.length), u32(9), offsets, data);
  const encodeIndexes = indexes => {
    let bits = '';
    for (const i of indexes) bits += i < 255 ? i.toString(2).padStart(8, '0') : i === 255 ? '111111111' : '111111110';
    bits = bits.padEnd(Math.ceil(bits.length / 8) * 8, '0');
    return Uint8Array.from(bits.match(/.{8}/g) ?? [], x => parseInt(x, 2));
  };
  return { records: [huff, cdic], encodeIndexes, encode: data => encodeIndexes(Array.from(data)) };
}

/** A dictionary whose entry b is the plain byte b (0..254). */
export const bytesDictionary = () => Array.from({ length: 255 }, (_, b) => ({ bytes: [b], plain: true }));

/**
 * The header record: PalmDOC and MOBI fields, EXTH records, full title.
 * @param {object} o
 */
export function headerRecord(o) {
  const {
    compression = 2, numTextRecords = 1, recordSize = 4096, encryption = 0, version = 6, encoding = 65001,
    uid = 12345, title = 'Book', locale = [0, 4], resourceStart = NONE, huffcdic = 0, numHuffcdic = 0,
    trailingFlags = 0, indx = NONE, fdst = NONE, numFdst = 0, frag = NONE, skel = NONE, guide = NONE,
    exth = [], exthCount, mobiLength = 264, magic = 'MOBI',
  } = o;
  const h = new Array(16 + mobiLength).fill(0);
  put(h, 0, u16(compression));
  put(h, 8, u16(numTextRecords));
  put(h, 10, u16(recordSize));
  put(h, 12, u16(encryption));
  put(h, 16, bytes(magic));
  put(h, 20, u32(mobiLength));
  put(h, 24, u32(2));
  put(h, 28, u32(encoding));
  put(h, 32, u32(uid));
  put(h, 36, u32(version));
  h[94] = locale[0]; h[95] = locale[1];
  put(h, 108, u32(resourceStart));
  put(h, 112, u32(huffcdic));
  put(h, 116, u32(numHuffcdic));
  put(h, 128, u32(exth.length || exthCount != null ? 0x50 : 0));
  put(h, 192, u32(fdst));
  put(h, 196, u32(numFdst));
  put(h, 240, u32(trailingFlags));
  put(h, 244, u32(indx));
  put(h, 248, u32(frag));
  put(h, 252, u32(skel));
  put(h, 256, u32(NONE));
  put(h, 260, u32(guide));
  // [type, value] or [type, value, length written in the record's head]
  const records = exth.map(([type, value, length]) => {
    const data = typeof value === 'number' ? u32(value) : Array.from(bytes(value));
    return [...u32(type), ...u32(length ?? data.length + 8), ...data];
  }).flat();
  const exthBytes = exth.length || exthCount != null
    ? [...bytes('EXTH'), ...u32(12 + records.length), ...u32(exthCount ?? exth.length), ...records] : [];
  const titleBytes = bytes(title);
  const titleOffset = h.length + exthBytes.length;
  put(h, 84, u32(titleOffset));
  put(h, 88, u32(titleBytes.length));
  return concat(h, exthBytes, titleBytes, [0, 0, 0, 0]);
}

export const NONE = 0xffffffff;

/**
 * Index records: the first record with its TAGX section, one entry record, the CNCX record.
 * Each tag is written with one group of its values (one control bit each).
 * @param {{ name: string, tags: Record<number, number[]> }[]} entries
 * @param {{ tags: [number, number][], cncx?: string[], tagx?: number[][], idxtShift?: number, magic?: string }} o
 *   tags: [tag number, values per tag], at most 8
 * @returns {{ records: Uint8Array[], cncxOffset: (i: number) => number }}
 */
export function indexRecords(entries, { tags, cncx = [], tagx, idxtShift = 0, magic = 'INDX' }) {
  const defs = tagx ?? [...tags.map(([tag, n], i) => [tag, n, 1 << i, 0]), [0, 0, 0, 1]];
  const tagxBytes = [...bytes('TAGX'), ...u32(12 + defs.length * 4), ...u32(1), ...defs.flat()];
  const headerLength = 192;
  const first = new Array(headerLength).fill(0);
  put(first, 0, bytes(magic));
  put(first, 4, u32(headerLength));
  put(first, 24, u32(1));
  put(first, 28, u32(65001));
  put(first, 36, u32(entries.length));
  put(first, 52, u32(cncx.length ? 1 : 0));

  const body = [];
  const offsets = [];
  for (const { name, tags: values } of entries) {
    offsets.push(headerLength + body.length);
    const nameBytes = Array.from(bytes(name));
    let control = 0;
    const vals = [];
    tags.forEach(([tag], i) => {
      if (values[tag] == null) return;
      control |= 1 << i;
      for (const v of values[tag]) vals.push(...varlen(v));
    });
    body.push(nameBytes.length, ...nameBytes, control, ...vals);
  }
  const idxt = headerLength + body.length;
  const entry = new Array(headerLength).fill(0);
  put(entry, 0, bytes('INDX'));
  put(entry, 4, u32(headerLength));
  put(entry, 20, u32(idxt));
  put(entry, 24, u32(entries.length));
  const entryRecord = concat(entry, body, bytes('IDXT'), offsets.flatMap(o => u16(o + idxtShift)));

  const cncxOffsets = [];
  const strings = [];
  for (const s of cncx) {
    cncxOffsets.push(strings.length);
    const b = Array.from(bytes(s));
    strings.push(...varlen(b.length), ...b);
  }
  const records = [concat(first, tagxBytes), entryRecord];
  if (cncx.length) records.push(Uint8Array.from(strings));
  return { records, cncxOffset: i => cncxOffsets[i] };
}

/**
 * Resolves filepos links in old-style HTML: `filepos={{name}}` is replaced by the ten-digit
 * byte offset of the marker `⟦name⟧`, and the markers are removed.
 * @param {string} html
 */
export function resolveFilepos(html) {
  const blank = html.replace(/\{\{\w+\}\}/g, '0000000000');
  const positions = {};
  let at = 0;
  for (const part of blank.split(/(⟦\w+⟧)/)) {
    const m = /^⟦(\w+)⟧$/.exec(part);
    if (m) positions[m[1]] = at;
    else at += enc.encode(part).length;
  }
  return html.replace(/⟦\w+⟧/g, '').replace(/\{\{(\w+)\}\}/g, (_, n) => String(positions[n] ?? 0).padStart(10, '0'));
}

/**
 * An old-style book file.
 * @param {object} o
 * @param {string | Uint8Array} o.html
 * @param {number} [o.compression]  1, 2 (default) or 17480
 * @param {Uint8Array[]} [o.resources]
 * @param {boolean} [o.trailing]
 * @param {any[]} [o.exth]
 * @param {object} [o.header]      overrides of header fields
 * @param {object} [o.pdb]         options of the database header
 * @param {Uint8Array[]} [o.textRecords]  written as they are instead of from `html`
 * @param {ReturnType<typeof huffcdic>} [o.huff]
 */
export function mobi6File({ html, compression = 2, resources = [], trailing = false, exth = [], header = {}, pdb: pdbOptions, textRecords: raw, huff }) {
  const text = bytes(html);
  const texts = raw ?? textRecords(text, { compression, trailing, huff: huff ?? (compression === 17480 ? huffcdic(bytesDictionary()) : undefined) });
  const huffRecords = compression === 17480 ? (huff ?? huffcdic(bytesDictionary())).records : [];
  const first = 1 + texts.length;
  const h = headerRecord({
    compression, numTextRecords: texts.length, trailingFlags: trailing ? 3 : 0, exth,
    huffcdic: huffRecords.length ? first : 0, numHuffcdic: huffRecords.length,
    resourceStart: first + huffRecords.length, ...header,
  });
  return pdb([h, ...texts, ...huffRecords, ...resources], pdbOptions);
}

/**
 * KF8 text and tables: each section is a skeleton (`head` + `tail`) with its fragments inserted
 * one after the other between them; flows after the sections (flow 0 is all sections).
 * @param {{ head: string, fragments: string[], tail: string }[]} sections
 * @param {string[]} flows
 */
export function kf8Text(sections, flows = []) {
  const parts = [];
  const skel = [], frag = [];
  let at = 0, fid = 0;
  for (const [i, { head, fragments, tail }] of sections.entries()) {
    const h = bytes(head), t = bytes(tail);
    const offset = at;
    parts.push(h, t);
    let fragOffset = 0, inserted = 0;
    for (const f of fragments) {
      const b = bytes(f);
      frag.push({ insertOffset: offset + h.length + inserted, fid: fid++, offset: fragOffset, length: b.length, skel: i });
      parts.push(b);
      fragOffset += b.length;
      inserted += b.length;
    }
    skel.push({ name: `SKEL${String(i).padStart(10, '0')}`, numFrag: fragments.length, offset, length: h.length + t.length });
    at = offset + h.length + t.length + fragOffset;
  }
  const fdst = [[0, at]];
  for (const f of flows) {
    const b = bytes(f);
    parts.push(b);
    fdst.push([at, at + b.length]);
    at += b.length;
  }
  return { text: concat(...parts), skel, frag, fdst };
}

/**
 * A KF8 book file (or its records, for a combined file).
 * @param {object} o
 * @param {{ head: string, fragments: string[], tail: string }[]} o.sections
 * @param {string[]} [o.flows]
 * @param {{ label: string, fid: number, off: number, level?: number, parent?: number, firstChild?: number, lastChild?: number }[]} [o.toc]
 * @param {{ type: string, label: string, fid: number }[]} [o.guide]
 * @param {string} [o.resc]
 * @param {Uint8Array[]} [o.resources]
 * @param {any[]} [o.exth]
 * @param {object} [o.header]
 * @param {(t: ReturnType<typeof kf8Text>) => void} [o.tables]  changes the tables before writing
 * @param {boolean} [o.noFdst]
 * @param {Record<string, (records: Uint8Array[]) => void>} [o.damage]  changes the records of an index (ncx, skel, frag, guide)
 * @param {boolean} [o.recordsOnly]
 * @param {number} [o.recordBase]  record number of this header in the whole file
 */
export function kf8File(o) {
  const { sections, flows = [], toc = [], guide = [], resc, resources = [], exth = [], header = {}, tables, noFdst, damage = {} } = o;
  const t = kf8Text(sections, flows);
  tables?.(t);
  const texts = textRecords(t.text, { compression: 2 });
  let n = 1 + texts.length;
  const records = [...texts];
  const indexAt = {};
  const addIndex = (key, idx) => { damage[key]?.(idx.records); indexAt[key] = n; records.push(...idx.records); n += idx.records.length; };

  if (toc.length) {
    const labels = toc.map(x => x.label);
    const ncx = indexRecords(toc.map((x, i) => ({
      name: String(i).padStart(3, '0'),
      tags: {
        1: [0], 2: [0], 3: [cncxOffsetOf(labels, i)], 4: [x.level ?? 0], 6: [x.fid, x.off],
        ...(x.parent != null ? { 21: [x.parent] } : {}),
        ...(x.firstChild != null ? { 22: [x.firstChild] } : {}),
        ...(x.lastChild != null ? { 23: [x.lastChild] } : {}),
      },
    })), { tags: [[1, 1], [2, 1], [3, 1], [4, 1], [6, 2], [21, 1], [22, 1], [23, 1]], cncx: labels });
    addIndex('ncx', ncx);
  }
  addIndex('skel', skelIndex(t.skel));
  const selectors = t.frag.map(f => `P-//*[@aid='${f.fid}']`);
  addIndex('frag', indexRecords(t.frag.map((f, i) => ({
    name: String(f.insertOffset).padStart(10, '0'),
    tags: { 2: [cncxOffsetOf(selectors, i)], 3: [f.fid], 4: [f.fid], 6: [f.offset, f.length] },
  })), { tags: [[2, 1], [3, 1], [4, 1], [6, 2]], cncx: selectors }));
  if (guide.length) {
    const labels = guide.map(g => g.label);
    addIndex('guide', indexRecords(guide.map((g, i) => ({ name: g.type, tags: { 1: [cncxOffsetOf(labels, i)], 6: [g.fid] } })),
      { tags: [[1, 1], [6, 1]], cncx: labels }));
  }
  const resourceStart = n;
  records.push(...resources);
  n += resources.length;
  if (resc != null) {
    records.push(concat(bytes('RESC'), u32(0), u32(0), u32(0), bytes(resc)));
    n++;
  }
  let fdstAt = NONE;
  if (!noFdst) {
    fdstAt = n;
    records.push(concat(bytes('FDST'), u32(12), u32(t.fdst.length), ...t.fdst.map(([a, b]) => [...u32(a), ...u32(b)])));
    n++;
  }
  const h = headerRecord({
    version: 8, compression: 2, numTextRecords: texts.length, exth,
    indx: indexAt.ncx ?? NONE, skel: indexAt.skel, frag: indexAt.frag, guide: indexAt.guide ?? NONE,
    fdst: fdstAt, numFdst: t.fdst.length, resourceStart, ...header,
  });
  if (o.recordsOnly) return { records: [h, ...records], resourceStart };
  return pdb([h, ...records], o.pdb);
}

/** The skeleton index: tag 1 (fragment count) and tag 6 (offset, length), one group each. */
function skelIndex(skel) {
  return indexRecords(skel.map(s => ({ name: s.name, tags: { 1: [s.numFrag], 6: [s.offset, s.length] } })), { tags: [[1, 1], [6, 2]] });
}

/** The CNCX offset of string i of a list written by `indexRecords`. */
function cncxOffsetOf(strings, i) {
  let at = 0;
  for (let k = 0; k < i; k++) { const b = bytes(strings[k]); at += varlen(b.length).length + b.length; }
  return at;
}

/**
 * A combined file: an old-style part whose EXTH boundary names the KF8 header that follows it.
 * Resources are written once, after the old-style text, and counted from the first header.
 * @param {{ html: string, kf8: object, resources?: Uint8Array[], exth?: any[], boundary?: number }} o
 */
export function jointFile({ html, kf8, resources = [], exth = [], boundary }) {
  const texts = textRecords(bytes(html), { compression: 2 });
  const resourceStart = 1 + texts.length;
  const boun = bytes('BOUNDARY');
  const kf8Base = resourceStart + resources.length + 1;
  // the KF8 half's own first-resource field points nowhere useful, as in real files
  const part = kf8File({ ...kf8, resources: [], recordsOnly: true, header: { resourceStart: NONE, ...(kf8.header ?? {}) } });
  const h = headerRecord({ compression: 2, numTextRecords: texts.length, resourceStart,
    exth: [...exth, [121, boundary ?? kf8Base]] });
  return pdb([h, ...texts, ...resources, boun, ...part.records]);
}
