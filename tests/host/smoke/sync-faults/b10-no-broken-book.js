// B sets the same server up while A's upload is unfinished: every book it is shown has a file
// that comes down whole.
await setUp();
await passed('the first pass of B');
for (const rec of books) check(await fetchSyncedFile(rec.id), `${rec.title} is on B without a file to download`);
return { books: books.map(b => b.title) };
