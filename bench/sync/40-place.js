// The place of one book changes, as the reader keeps it (record saved quietly): the pass sends
// that book's document alone; then a pass with nothing changed again.
const rec = books[Math.floor(books.length / 2)];
Object.assign(rec, { progress: 0.37, cfi: 'epubcfi(/6/6!/4/2/1:12)', chapter: '第二章', lastReadAt: Date.now() });
await saveBook(rec, { quiet: true });
const place = await timedPass('place');
const after = await timedPass('after-place');
localStorage.setItem('benchLastPass', String(syncStatus().last?.at ?? 0));
return { passes: [place, after], book: rec.title };
