// Waits until the card dragged by the mouse has put the book into the bookcase, in memory and
// in the stored record, and the bookcase counts it.
const { books } = await import('/library/library.js');
const id = document.querySelector('#side .side-item[data-type="shelf"]').dataset.value;
await waitFor(() => books[0]?.shelves?.includes(id), 'the book in the bookcase', 60000);
const { getBook } = await import('/library/db.js');
const rec = await waitFor(async () => { const r = await getBook(books[0].id); return r.shelves.includes(id) && r; }, 'the stored record');
const count = document.querySelector('#side .side-item[data-type="shelf"] .side-count').textContent;
check(count === '1', `bookcase count ${count}`);
check(document.getElementById('toast').textContent === '1 本書放進「枕邊書」', `notice ${document.getElementById('toast').textContent}`);
check(!document.querySelector('#side .drop-target'), 'the drop marking stayed');
return { shelves: rec.shelves, typesOverBookcase: window.__dragSeen[0] ?? null };
