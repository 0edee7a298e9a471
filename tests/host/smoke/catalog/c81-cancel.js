// Cancelling stops it: the page says so and offers the download again; nothing reached the shelf.
const before = books.length;
$$('.cat-progress-row button').find(b => b.textContent === '取消').click();
await waitFor(() => /已取消下載/.test(text('.cat-download')), 'the cancel notice');
check($('.cat-choices button'), 'the download offered again');
check(books.length === before, 'nothing added');
return { line: text('.cat-note.bad') };
