// After the kill: every listed book has its file and parses, and the books that were there
// before are untouched.
const v = await waitFor(() => window.__velmora, 'the page');
await waitFor(() => performance.getEntriesByName('velmora:books-loaded').length, 'the library loaded');
const { allBooks, getFile } = await import('/library/db.js');
const { parseBook } = await import('/formats/dispatch.js');
const records = await allBooks();
for (const rec of records) {
  const blob = await getFile(rec.id);
  check(blob, `《${rec.title}》 is listed without its file`);
  const book = await parseBook(new File([blob], rec.fileName));
  check(book.sections?.length > 0, `《${rec.title}》 does not open`);
  book.destroy?.();
}
for (const old of JSON.parse(localStorage.getItem('killCheckSeed'))) {
  const now = records.find(r => r.id === old.id);
  check(JSON.stringify(now) === JSON.stringify(old), `《${old.title}》 changed`);
}
// the book added last from a drop opens in the reader
const seed = new Set(JSON.parse(localStorage.getItem('killCheckSeed')).map(r => r.id));
const dropped = records.filter(r => !seed.has(r.id));
if (dropped.length) {
  const last = dropped.reduce((a, b) => (b.addedAt > a.addedAt ? b : a));
  await v.openReader(last.id);
  await waitFor(() => v.current?.rec.id === last.id && v.current.view.lastLocation, `the first page of ${last.title}`);
  await v.closeReader();
}
return { books: records.length };
