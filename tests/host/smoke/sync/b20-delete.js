// Computer B deletes the note; closing the book sends the deletion.
const rec = books.find(b => b.title === '江上');
document.querySelector('#notesList .note-delete').click();
await waitFor(async () => (await highlights(rec.id)).length === 0, 'the note deleted');
const before = syncStatus().last?.at ?? 0;
await v.closeReader();
await waitFor(() => (syncStatus().last?.at ?? 0) > before && syncStatus().state === 'idle', 'the pass after closing the book', 60000);
return { notes: await highlights(rec.id) };
