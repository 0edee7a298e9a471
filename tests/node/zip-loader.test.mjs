// The book opener's ZIP loader: every entry reads back as written whichever way it is read (at
// once from a window of the file, or through the ZIP reader's streams), the size guard holds on
// both ways, and a book's package is read in a few reads of the file, not one per entry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ZipWriter, BlobWriter, TextReader } from '../../node_modules/@zip.js/zip.js/dist/zip-core-external.js';
import { makeZipLoader, FileWindows, WHOLE_FILE, MAX_KEPT } from '../../src/engine/zip-loader.js';
import { EntryTooLargeError, MAX_ENTRY_SIZE } from '../../src/engine/zip-entry.js';

/** @param {[string, string, number?][]} entries name, text, compression level (0: stored) */
async function makeZip(entries) {
  const writer = new ZipWriter(new BlobWriter('application/zip'), { useWebWorkers: false });
  for (const [name, text, level = 6] of entries) await writer.add(name, new TextReader(text), { level });
  return writer.close();
}

/** Text that hardly compresses: `n` characters from a fixed pseudo-random sequence. */
const noise = n => {
  let x = 2463534242, s = '';
  for (let i = 0; i < n; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    s += String.fromCharCode(0x4e00 + x % 2000);
  }
  return s;
};

const SMALL = [
  ['mimetype', 'application/epub+zip', 0],
  ['META-INF/container.xml', '<container>容器</container>'],
  ['OEBPS/content.opf', '<package>' + '書'.repeat(3000) + '</package>'],
  ['OEBPS/stored.txt', '不壓縮的文字', 0],
  ['OEBPS/empty.txt', ''],
];

test('entries read back as written, from a small file, a larger one and through the streams', async () => {
  // 600 KB that stays over 64 KiB compressed and makes the file too large to be read whole
  const big = noise(200000);
  const cases = [
    ['a file read whole', SMALL],
    ['a file read in windows', [...SMALL, ['OEBPS/big.txt', big], ['OEBPS/after.txt', '在後面']]],
  ];
  for (const [label, entries] of cases) {
    const zip = await makeZip(entries);
    assert.equal(zip.size > WHOLE_FILE, entries.length > SMALL.length, label);
    const loader = await makeZipLoader(zip);
    assert.deepEqual(loader.entries?.map(e => e.filename), entries.map(([name]) => name), label);
    for (const [name, text] of entries) {
      assert.equal(await loader.loadText(name), text, `${label}: ${name}`);
      const blob = await loader.loadBlob(name, 'text/plain');
      assert.equal(blob?.type, 'text/plain');
      assert.equal(await blob?.text(), text, `${label}: ${name} as a blob`);
      assert.equal(loader.getSize(name), new TextEncoder().encode(text).length);
    }
    assert.equal(await loader.loadText('missing.txt'), null);
    assert.equal(await loader.loadBlob('missing.txt'), null);
  }
});

/** The archive with the central directory declaring `size` as the uncompressed size of `name`. */
async function declaring(zip, name, size) {
  const bytes = new Uint8Array(await zip.arrayBuffer());
  const view = new DataView(bytes.buffer);
  const raw = new TextEncoder().encode(name);
  for (let at = 0; at + 46 < bytes.length; at++) {
    if (view.getUint32(at, true) !== 0x02014b50 || view.getUint16(at + 28, true) !== raw.length) continue;
    if (raw.every((b, i) => bytes[at + 46 + i] === b)) view.setUint32(at + 24, size, true);
  }
  return new Blob([bytes]);
}

test('the size guard holds for entries read at once', async () => {
  const zip = await makeZip([['deflated.txt', '書'.repeat(10000)], ['stored.txt', '書'.repeat(100), 0]]);
  const cases = [
    ['deflated.txt', MAX_ENTRY_SIZE + 1, 'too large'],   // declares more than the cap
    ['deflated.txt', 100, 'larger than declared'],     // inflates to more than it declares
    ['stored.txt', 100, 'larger than declared'],       // holds more than it declares
  ];
  for (const [name, size, message] of cases) {
    const loader = await makeZipLoader(await declaring(zip, name, size));
    await assert.rejects(loader.loadText(name), e => e instanceof EntryTooLargeError && e.message.includes(message), `${name} declaring ${size}`);
  }
});

test('a package in a larger archive takes a few reads of the file, not one per entry', async () => {
  const entries = [...SMALL, ['OEBPS/nav.xhtml', '<nav>目錄</nav>'], ['OEBPS/big.txt', noise(200000)]];
  const zip = await makeZip(entries);
  let reads = 0;
  const counted = /** @type {Blob} */ ({ size: zip.size, slice: (a, b) => { reads++; return zip.slice(a, b); } });
  const windows = new FileWindows(counted);
  const head = await windows.read(0, 4);
  assert.deepEqual([...head], [0x50, 0x4b, 0x03, 0x04]);
  const loader = await makeZipLoader(zip, windows);
  for (const name of ['META-INF/container.xml', 'OEBPS/content.opf', 'OEBPS/nav.xhtml', 'OEBPS/stored.txt'])
    await loader.loadText(name);
  // the start (which holds the small entries) and the end (the central directory)
  assert.equal(reads, 2);
  // a long read is not kept
  await windows.read(1000, 2000 + MAX_KEPT);
  await windows.read(1000, 2000 + MAX_KEPT);
  assert.equal(reads, 4);
});
