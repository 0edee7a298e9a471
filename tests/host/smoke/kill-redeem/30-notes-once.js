// After the kill: every round's notes are all on one book, the sample's or the bought one's, never
// split or gone; a purchase stored before the kill has taken over from its sample by now.
await waitFor(() => window.__velmora, 'the page');
await waitFor(() => performance.getEntriesByName('velmora:books-loaded').length, 'the library loaded');
const { books } = await import('/library/library.js');
const pending = () => books.some(s => s.sample && s.storeId?.startsWith('kill-') && books.some(b => !b.sample && b.storeId === s.storeId));
const interrupted = pending();
await waitFor(() => !pending(), 'the interrupted redemptions finished');
const { allBooks, annotationsOf } = await import('/library/db.js');
const records = await allBooks();
const rounds = Number(localStorage.getItem('redeemRound'));
const states = [];
for (let round = 1; round <= rounds; round++) {
  const storeId = `kill-${round}`;
  const holders = records.filter(r => r.storeId === storeId);
  check(holders.length === 1, `round ${round}: ${holders.length} books of the sample and its purchase`);
  const [book] = holders;
  const notes = await annotationsOf(book.id);
  check(notes.length === 4, `round ${round}: ${notes.length} of 4 notes on 《${book.title}》`);
  check(!book.sample || notes.every(n => !n.lost), `round ${round}: the sample's notes changed`);
  check(book.sample || notes.filter(n => n.lost).map(n => n.id).join() === `${storeId}-gone`, `round ${round}: the words not in the purchase`);
  states.push(book.sample ? 'sample' : 'bought');
}
return { states: `${states.join(' ')}${interrupted ? ' (the last finished at start)' : ''}` };
