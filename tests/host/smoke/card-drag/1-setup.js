// Run by tests/host/smoke/card-drag-check.sh: puts the sample book on the shelf, makes a
// bookcase through the sidebar and answers where the card's cover and the bookcase item are
// (page coordinates), for the real mouse drag that follows.
await waitFor(() => window.__velmora, 'the application started');
document.getElementById('sampleBtn').click();
const cover = await waitFor(() => document.querySelector('#grid .card .cover-btn'), 'the sample book on the shelf');
document.getElementById('shelfAdd').click();
const input = document.getElementById('shelfName');
input.value = '枕邊書';
input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
const item = await waitFor(() => document.querySelector('#side .side-item[data-type="shelf"]'), 'the new bookcase');
// What the web view shows of the drag while it is over the bookcase (for the report).
window.__dragSeen = [];
item.addEventListener('dragover', e => {
  if (window.__dragSeen.length < 1) window.__dragSeen.push([...(e.dataTransfer?.types ?? [])]);
}, true);
const mid = el => { const r = el.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; };
return { card: mid(cover), target: mid(item), shelf: item.dataset.value };
