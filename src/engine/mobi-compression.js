// Text record decompression: the trailing entries cut from the end of a record, then PalmDOC
// (LZ77) or HUFF/CDIC decoding. Pure functions over bytes; the container picks one by the
// header's compression field.
import { countBitsSet, getStruct, readVarLenBackward, view } from './mobi-bytes.js';

/** Most a text record may decompress to; more is a corrupt dictionary, not a book. */
const MAX_RECORD_OUTPUT = 1 << 20;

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
