// ZIP archives: which entries come out, under which names (Big5 or flagged UTF-8), and failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ZipWriter, BlobWriter, TextReader } from '../../node_modules/@zip.js/zip.js/dist/zip-core-external.js';
import { expandZip, decodeEntryName, ARCHIVE_RE } from '../../src/formats/dispatch.js';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'zip');
const fixture = name => new Blob([readFileSync(join(FIXTURES, name))]);
const BOOKS = /\.(epub|txt|docx|pdf)$/i;

/** A ZIP archive made with the ZIP dependency (UTF-8 names flagged). */
async function makeZip(entries) {
  const writer = new ZipWriter(new BlobWriter('application/zip'), { useWebWorkers: false });
  for (const [name, text] of entries) {
    await writer.add(name, text === null ? undefined : new TextReader(text), { directory: text === null });
  }
  return writer.close();
}

test('Big5 entry names, and UTF-8 names with or without the flag', async () => {
  const big5 = await expandZip(fixture('big5-names.zip'), BOOKS);
  assert.deepEqual(big5.map(f => [f.name, f.size, f.type]), [['紅樓夢.txt', 3000, '']]);
  const flagged = await expandZip(await makeZip([['書/', null], ['書/紅樓夢.txt', '紅樓夢']]), BOOKS);
  assert.deepEqual(flagged.map(f => f.name), ['紅樓夢.txt']);
  assert.equal(await flagged[0].text(), '紅樓夢');
  // written by an archiver that stores UTF-8 names without the flag
  const mixed = await expandZip(fixture('mixed.zip'), BOOKS);
  assert.deepEqual(mixed.map(f => f.name), ['閒話選-epub3.epub', '唐詩三百首-utf8.txt', '閒話選.docx']);
});

test('skipped entries: folders, dot-files, __MACOSX, names the filter refuses, nested archives', async () => {
  const zip = await makeZip([
    ['a.epub', 'A'], ['notes.doc', 'N'], ['b.zip', 'Z'], ['.DS_Store', 'x'], ['dir/', null],
    ['__MACOSX/._a.epub', 'm'], ['__MACOSX/c.txt', 'm'], ['dir/.hidden.txt', 'h'],
    ['one/同名.txt', '1'], ['two/同名.txt', '2'], ['scan.PDF', 'p'],
  ]);
  const files = await expandZip(zip, BOOKS);
  assert.deepEqual(files.map(f => f.name), ['a.epub', '同名.txt', '同名.txt', 'scan.PDF']);
  assert.deepEqual(await Promise.all(files.map(f => f.text())), ['A', '1', '2', 'p']);
});

test('what is not a readable archive fails', async () => {
  await assert.rejects(expandZip(new Blob(['not a zip at all']), BOOKS));
  const good = new Uint8Array(await (await makeZip([['a.txt', '字'.repeat(5000)]])).arrayBuffer());
  await assert.rejects(expandZip(new Blob([good.subarray(0, good.length - 30)]), BOOKS), 'truncated');
});

test('entry-name decoding and the archive test', () => {
  const cases = [
    [new Uint8Array([0xae, 0xd1]), 'big5', undefined],                  // Big5 書: not UTF-8
    [new TextEncoder().encode('書'), 'big5', '書'],                      // unflagged UTF-8
    [new TextEncoder().encode('a.txt'), 'big5', undefined],              // ASCII: either way
    [new TextEncoder().encode('書'), 'utf-8', undefined],                // flagged: the reader decodes
  ];
  for (const [raw, enc, want] of cases) assert.equal(decodeEntryName(raw, enc), want);
  assert.ok(ARCHIVE_RE.test('Books.ZIP'));
  assert.ok(!ARCHIVE_RE.test('book.cbz'));
  assert.ok(!ARCHIVE_RE.test('book.zip.txt'));
});

test('an entry is read only under the size cap and only up to its declared size', async () => {
  const { readEntryBytes, readEntryText, readEntryBlob, MAX_ENTRY_SIZE, EntryTooLargeError } = await import('../../src/engine/zip-entry.js');
  const { ZipReader, BlobReader } = await import('../../node_modules/@zip.js/zip.js/dist/zip-core-external.js');
  const text = '書'.repeat(10000);
  const good = new Uint8Array(await (await makeZip([['a.txt', text]])).arrayBuffer());
  /** The archive with its central directory declaring `size` as the entry's uncompressed size. */
  const declaring = size => {
    const bytes = good.slice();
    const view = new DataView(bytes.buffer);
    for (let at = bytes.length - 22; at >= 0; at--) {
      if (view.getUint32(at, true) === 0x02014b50) { view.setUint32(at + 24, size, true); break; }
    }
    return new Blob([bytes]);
  };
  const entry = async blob => (await new ZipReader(new BlobReader(blob)).getEntries())[0];
  assert.equal(await readEntryText(await entry(declaring(30000))), text);
  assert.equal((await readEntryBytes(await entry(declaring(30000)))).length, 30000);
  assert.equal((await readEntryBlob(await entry(declaring(30000)), 'text/plain')).type, 'text/plain');
  assert.equal(MAX_ENTRY_SIZE, 256 * 1024 * 1024);
  // a bomb: declares more than the cap; refused before anything is inflated
  await assert.rejects(readEntryBytes(await entry(declaring(MAX_ENTRY_SIZE + 1))), EntryTooLargeError);
  // a liar: inflates to more than it declares
  await assert.rejects(readEntryBytes(await entry(declaring(100))));
  // archive expansion fails the archive rather than reading either
  await assert.rejects(expandZip(declaring(MAX_ENTRY_SIZE + 1), BOOKS), EntryTooLargeError);
  await assert.rejects(expandZip(declaring(100), BOOKS));
});
