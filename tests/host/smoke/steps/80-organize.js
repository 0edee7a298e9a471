// Shelf organisation in the real web view: a bookcase made in the sidebar, select mode, a
// status change of the selection from the selection bar (stored), and scoping to the bookcase.
// Ends in select mode so the picture shows the side groups and the selection bar.
const v = await waitFor(() => window.__velmora, 'the application started');
if (v.current) await v.closeReader();  // an earlier step may have left a book open
if (!document.querySelector('#grid .card')) document.getElementById('sampleBtn').click();
const card = await waitFor(() => document.querySelector('#grid .card'), 'a book on the shelf');
const id = card.dataset.id;
document.getElementById('shelfAdd').click();
const input = document.getElementById('shelfName');
check(document.activeElement === input, 'the name input has the focus');
input.value = '書房';
input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
const item = await waitFor(() => [...document.querySelectorAll('#side .side-item[data-type="shelf"]')]
  .find(el => el.textContent.includes('書房')), 'the bookcase 書房');

document.getElementById('selectBtn').click();
check(!document.getElementById('selbar').hidden, 'the selection bar is shown');
document.querySelector(`#grid .card[data-id="${id}"] .cover-btn`).click();
check(document.getElementById('selCount').textContent === '已選 1 本', document.getElementById('selCount').textContent);
check(v.current === null, 'a click in select mode opened the book');
const status = document.getElementById('selStatus');
status.value = 'done';
status.dispatchEvent(new Event('change', { bubbles: true }));
await waitFor(() => document.getElementById('toast').textContent === '1 本書改成「讀完了」', 'the status notice');
const shelfSel = document.getElementById('selShelf');
shelfSel.value = item.dataset.value;
shelfSel.dispatchEvent(new Event('change', { bubbles: true }));
await waitFor(() => document.getElementById('toast').textContent === '1 本書放進「書房」', 'the bookcase notice');
check(status.value === '' && shelfSel.value === '', 'the selectors went back to their first options');
const { getBook } = await import('/library/db.js');
const rec = await getBook(id);
check(rec.status === 'done' && rec.shelves.includes(item.dataset.value), `stored ${JSON.stringify([rec.status, rec.shelves])}`);

// the counts changed, so the sidebar was redrawn: find the item again
document.querySelector(`#side .side-item[data-value="${item.dataset.value}"]`).click();
check(document.getElementById('shelfTitle').textContent === '書房', 'the shelf title names the bookcase');
check(document.querySelectorAll('#grid .card').length === 1, 'the bookcase shows its book');
await document.fonts.ready;
// Let the redraw, the filled 整理 button and the raised notice reach the screen for the picture
// (frames come slowly under Xvfb).
const frame = () => new Promise(r => requestAnimationFrame(() => r()));
await frame(); await frame();
await new Promise(r => setTimeout(r, 300));
await frame();
const btn = getComputedStyle(document.getElementById('selectBtn'));
check(btn.backgroundColor !== btn.color, `整理 is drawn in one colour: ${btn.backgroundColor}`);
return { status: rec.status, shelves: rec.shelves.length, side: [...document.querySelectorAll('#side .side-head span')].map(e => e.textContent) };
