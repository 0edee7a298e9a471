// Paging: "By Title" of 69 books comes 20 at a time; scrolling loads the rest, one page at a time,
// until the end is said, with every book once.
await showCatalogs();
$('.cat-open').click();
await settled('the root feed');
await follow('By Title');
await waitFor(() => $$('#catGrid .cat-card').length === 20, 'the first page of 20');
const view = $('#catalogsView');
let scrolls = 0;
await waitFor(() => {
  view.scrollTop = view.scrollHeight;
  scrolls++;
  return /已經到底了/.test(text('#catSentinel'));
}, 'the end of the list', 60000);
const titles = $$('#catGrid .cat-card-title').map(e => e.textContent);
check(titles.length === servers.books, `${titles.length} cards, ${servers.books} books`);
check(new Set(titles).size === titles.length, 'a book shown twice');
check(text('#catSentinel') === `已經到底了，共 ${servers.books} 本`, text('#catSentinel'));
return { cards: titles.length, scrolls };
