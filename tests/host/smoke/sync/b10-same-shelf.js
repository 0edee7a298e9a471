// Computer B: the same settings bring the same shelf, covers at once; the book read on A opens
// at 40 % (its file comes down on opening) with A's highlight drawn. B then deletes the note.
await setUp();
await passed('the first pass of B');
check(books.length === 3, `${books.length} books on B`);
const titles = books.map(b => b.title).sort().join('、');
check(titles === '山中、江上、閒話選', titles);
const { getBook, getFile } = await import('/library/db.js');
check((await getBook(books.find(b => b.title === '閒話選').id)).cover instanceof Blob, 'the cover came with the book');
const rec = books.find(b => b.title === '江上');
check(!(await getFile(rec.id)), 'the file came before it was opened');
check(Math.abs(rec.progress - 0.4) < 0.03, `the place on B: ${rec.progress}`);
document.querySelector('#nav [data-view="shelf"]').click();
await waitFor(() => document.querySelectorAll('#grid [data-open]').length === 3, 'the three cards on B');
await openFromShelf('江上');
check(Math.abs(v.current.view.lastLocation.fraction - 0.4) < 0.03, `opened at ${v.current.view.lastLocation.fraction}`);
check(await getFile(rec.id), 'the file is kept after opening');
const [note] = await annotationsOf(rec.id);
check(note?.note === '第一則筆記', 'the note came');
await waitFor(() => [...v.current.view.renderer.getContents()[0].overlayer?.element.querySelectorAll('g[data-key]') ?? []]
  .some(g => g.getAttribute('data-key') === note.cfi), 'the highlight drawn');
document.getElementById('noteBtn').click();
await waitFor(() => document.querySelector('#notesList .note-delete'), 'the note in the panel');
return { progress: rec.progress, notes: await highlights(rec.id) };
