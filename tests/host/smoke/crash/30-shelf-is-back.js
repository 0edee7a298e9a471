// The start page was loaded again: the shelf shows every book, and the book that was open
// reopens at its saved place.
const v = await waitFor(() => window.__velmora, 'the page');
const before = JSON.parse(localStorage.getItem('crashCheck'));
const cards = await waitFor(() => {
  const n = document.querySelectorAll('#grid [data-open]').length;
  return n === before.books && n;
}, `${before.books} books on the shelf`);
check(!v.current, 'a book is open after the reload');
await openFromShelf('乙書');
check(v.current.rec.cfi === before.cfi, `reopened at ${v.current.rec.cfi}, saved ${before.cfi}`);
return { books: cards, cfi: v.current.view.lastLocation.cfi };
