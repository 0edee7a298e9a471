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
view.scrollTop = 0;
await new Promise(r => setTimeout(r, 500));
const gaps = [];
let last = 0, done = false;
const frame = t => {
  if (last) gaps.push(t - last);
  last = t;
  if (!done) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
while (view.scrollTop + view.clientHeight < view.scrollHeight - 2) {
  view.scrollBy(0, 120);
  await new Promise(r => requestAnimationFrame(r));
}
done = true;
$('#catBody').replaceChildren(...kept);
const sorted = [...gaps].sort((a, b) => a - b);
return { frames: gaps.length, longest: sorted.at(-1), p95: sorted[Math.floor(sorted.length * 0.95)], median: median(gaps), over50: gaps.filter(g => g > 50).length };
