// Computer A adds another note to the same book, not having heard of B's deletion before it
// writes (its pass at start is awaited only afterwards); after its pass it has the new note
// and not the deleted one.
const rec = books.find(b => b.title === '江上');
const { putAnnotation } = await import('/library/db.js');
const first = JSON.parse(localStorage.getItem('syncCheckNote'));
const now = Date.now();
await putAnnotation({ ...first, id: 'note-2', note: '第二則筆記', createdAt: now, updatedAt: now });
await passed('A after adding');
await passed('A again');
const notes = await highlights(rec.id);
check(notes.join() === '第二則筆記', `A has ${notes.join('、')}`);
return { notes };
