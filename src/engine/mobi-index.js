// Index records: an INDX record with its TAGX tag table, the CNCX strings, and the entries of
// every entry record, each a name with its tag values. The KF8 skeleton, fragment and guide
// tables are read through `getIndexData`; the NCX tree is built here from the book's index.
import { countBitsSet, countTrailingZeros, getStruct, readVarLen, utf8, view } from './mobi-bytes.js';

/** @typedef {import('./mobi-bytes.js').FieldTable} FieldTable */
/** @typedef {(index: number) => Promise<Uint8Array>} RecordReader */
/** @typedef {{ name: string, tagMap: Record<number, number[]> }} IndexEntry */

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
 * The NCX tree from the index whose first record is `firstIndex`: the entries of heading level 0,
 * each with its children.
 * @param {number} firstIndex
 * @param {RecordReader} loadRecord
 */
export async function readNCX(firstIndex, loadRecord) {
  const { table, cncx } = await getIndexData(firstIndex, loadRecord);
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
