// The same novel read horizontally: the right arrow turns through every text page of three
// consecutive segments in order, never onto a blank page, with the progress only growing.
const v = window.__velmora;
v.settings.mode = 'horizontal';
await openFromShelf('長夜行');
const r = v.current.view.renderer;
const doc = r.getContents()[0].doc;
check(doc.defaultView.getComputedStyle(doc.body).writingMode === 'horizontal-tb', 'the chapter is not horizontal');
const frame = doc.defaultView.frameElement.parentElement.parentElement.getBoundingClientRect();
check(Math.abs(r.size - frame.width) < 1, `page size ${r.size}, text area ${frame.width}×${frame.height}`);
const start = v.current.view.lastLocation.fraction;
const visits = await walkPages('ArrowRight', 2);
check(visits[0].fraction === start && new Set(visits.map(x => x.index)).size === 3, 'three segments visited');
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
await waitFor(() => r.page === r.pages - 2, 'back onto the last page of the segment before');
await sleep(600);
const m = marginals();
check(m.feet.map(f => f.text).join() === `${2 * (r.pages - 2) - 1},${2 * (r.pages - 2)}`, `page numbers ${m.feet.map(f => f.text)}`);
check(m.heads.every(h => h.visible && h.box.bottom <= m.text.top), 'heads above the text');
return { pages: visits.map(x => `${x.index}:${x.page}/${x.pages - 2}`).join(' '), size: r.size, feet: m.feet.map(f => f.text) };
