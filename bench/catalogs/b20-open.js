// The 500-entry feed opened RUNS times from the root: from its answer's arrival to parsed and its
// first screen painted, and to the covers of that screen loaded.
const drawn = [], covered = [];
for (let run = 0; run < server.runs; run++) {
  $$('#catTrail .crumb')[1]?.click();
  await waitFor(() => $$('#catBody .cat-nav-item').length, 'the root again');
  performance.clearMarks('velmora:catalog-arrived');
  performance.clearMarks('velmora:catalog-drawn');
  await follow('By Title');
  // the first answer after the link was followed (the next page's may follow it), and the first
  // painted screen after it (the root's own mark may still come in after the marks were cleared)
  const arrived = (await waitFor(() => performance.getEntriesByName('velmora:catalog-arrived')[0], 'the answer', 60000)).startTime;
  const painted = await waitFor(() => performance.getEntriesByName('velmora:catalog-drawn').find(m => m.startTime >= arrived), 'the first screen', 60000);
  drawn.push(painted.startTime - arrived);
  const inSight = () => $$('#catGrid .cat-cover img').filter(i => i.getBoundingClientRect().top < innerHeight);
  await waitFor(() => inSight().every(i => !i.dataset.src && i.complete), 'the covers in sight', 60000);
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  covered.push(performance.now() - arrived);
}
// the rest of the page's cards come a block a frame after the first screen
let cards = -1;
await waitFor(async () => {
  const n = $$('#catGrid .cat-card').length;
  await new Promise(r => setTimeout(r, 500));
  cards = $$('#catGrid .cat-card').length;
  return n === cards;
}, 'all the cards');
return { entries: cards, drawn, covered, drawnMedian: median(drawn), coveredMedian: median(covered) };
