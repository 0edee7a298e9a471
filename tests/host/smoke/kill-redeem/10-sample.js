// A sample on the shelf with its notes (bookmarks of its chapters, a highlight of words the bought
// edition lacks), one per round, whose redemption the check kills the program in the middle of.
const v = await waitFor(() => window.__velmora, 'the page');
await waitFor(() => performance.getEntriesByName('velmora:books-loaded').length, 'the library loaded');
const round = Number(localStorage.getItem('redeemRound') ?? 0) + 1;
localStorage.setItem('redeemRound', String(round));
const storeId = `kill-${round}`;
const chapters = n => Array.from({ length: n }, (_, i) => `第${i + 1}章　河\n\n${'　　河水慢慢地流，船家等著風停。\n'.repeat(400)}`).join('\n');
await v.importFiles([new File([`試讀${round}\n\n${chapters(3)}`], `試讀${round}.txt`)],
  { quiet: true, extra: { storeId, sample: true, tags: ['試讀'] } });
const { books } = await import('/library/library.js');
const { putAnnotation } = await import('/library/db.js');
const { fake } = await import('/engine/epubcfi.js');
const sample = books.find(b => b.storeId === storeId);
const now = Date.now();
const notes = [1, 2, 3].map(i => ({ id: `${storeId}-mark-${i}`, bookId: sample.id, kind: 'bookmark', cfi: fake.fromIndex(i),
  text: '', note: '', color: '', createdAt: now, updatedAt: now }));
notes.push({ id: `${storeId}-gone`, bookId: sample.id, kind: 'highlight', cfi: fake.fromIndex(2), text: '只在試讀本裡的話',
  note: '記下來', color: 'yellow', createdAt: now, updatedAt: now });
for (const n of notes) await putAnnotation(n);
return { round };
