// The floor: the same scroll, the same window, through a plain list of as many boxes of the same
// size with one line of text each, on the screen's own scroller, no cards, covers or paging: what
// scrolling costs in this engine on this machine before the catalog adds anything.
const view = $('#catalogsView');
const cards = $$('#catGrid .cat-card');
const box = cards[0].getBoundingClientRect();
const columns = new Set(cards.slice(0, 12).map(c => Math.round(c.getBoundingClientRect().left))).size;
const plain = document.createElement('div');
plain.style.cssText = `display:grid;grid-template-columns:repeat(${columns},1fr);gap:14px`;
for (let i = 0; i < cards.length; i++) {
  const b = document.createElement('div');
  b.style.cssText = `height:${box.height}px;border:1px solid #ccc`;
  b.textContent = `第 ${i} 本`;
  plain.append(b);
}
const kept = [...$('#catBody').childNodes];
$('#catBody').replaceChildren(plain);
const floor = await scrollFrames(view, () => view.scrollTop + view.clientHeight >= view.scrollHeight - 2, 'the end of the plain list');
$('#catBody').replaceChildren(...kept);
return floor;
