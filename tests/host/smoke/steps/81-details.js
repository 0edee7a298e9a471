// The book details dialog in the real web view: opened from the sample book's "⋯" button, a new
// title saved with 儲存 shows on the card and is stored; opened again and dismissed the way
// Escape dismisses a modal dialog (a cancel event, then closing without a value), nothing changes.
const v = await waitFor(() => window.__velmora, 'the application started');
if (v.current) await v.closeReader();  // an earlier step may have left a book open
if (!document.getElementById('selbar').hidden) document.getElementById('selDone').click();
document.querySelector('#nav [data-view="shelf"]').click();
const sampleCard = () => [...document.querySelectorAll('#grid .card')]
  .find(c => c.querySelector('.card-title').textContent === '浮生六記（節選）');
if (!sampleCard()) await v.importFiles([new File([await (await fetch('sample/fusheng-liuji.txt')).arrayBuffer()], '浮生六記（節選）.txt')]);
const card = await waitFor(sampleCard, 'the sample book on the shelf');
const id = card.dataset.id;
const dlg = document.getElementById('editDialog');
const more = () => document.querySelector(`#grid .card[data-id="${id}"] .card-more`);

more().click();
check(dlg.open, 'the dialog did not open');
check(v.current === null, 'the ⋯ button opened the book');
const title = document.getElementById('fTitle');
const old = title.value;
check(old === '浮生六記（節選）', `title field ${old}`);
title.value = '浮生六記（選讀本）';
dlg.querySelector('button[value="save"]').click();
await waitFor(() => document.getElementById('toast').textContent === '已儲存', 'the notice 已儲存');
const cardTitle = () => document.querySelector(`#grid .card[data-id="${id}"] .card-title`).textContent;
check(cardTitle() === '浮生六記（選讀本）', `card shows ${cardTitle()}`);
const { getBook } = await import('/library/db.js');
check((await getBook(id)).title === '浮生六記（選讀本）', 'the new title is stored');

more().click();
check(dlg.open, 'the dialog did not open again');
title.value = '不該存下';
if (dlg.dispatchEvent(new Event('cancel', { cancelable: true }))) dlg.close();
await new Promise(r => setTimeout(r, 300));
check(!dlg.open, 'the dialog stayed open');
check(cardTitle() === '浮生六記（選讀本）', `card shows ${cardTitle()} after Escape`);
check((await getBook(id)).title === '浮生六記（選讀本）', 'Escape stored a title');

// Open once more for the picture (light or dark as the desktop prefers).
more().click();
await document.fonts.ready;
const frame = () => new Promise(r => requestAnimationFrame(() => r()));
await frame(); await frame();
await new Promise(r => setTimeout(r, 300));
await frame();
return { saved: cardTitle() };
