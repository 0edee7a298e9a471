// Scrolling through every page of the feed shown, a screen a frame's worth at a time as a wheel
// would: the gaps between animation frames (the longest is the worst frame), the next page loaded
// on the way.
const view = $('#catalogsView');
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
const started = performance.now();
await waitFor(async () => {
  view.scrollBy(0, 120);
  await new Promise(r => requestAnimationFrame(r));
  return /已經到底了/.test(text('#catSentinel')) && view.scrollTop + view.clientHeight >= view.scrollHeight - 2;
}, 'the end of the list', 300000);
done = true;
const sorted = [...gaps].sort((a, b) => a - b);
return {
  cards: $$('#catGrid .cat-card').length, frames: gaps.length, seconds: (performance.now() - started) / 1000,
  longest: sorted.at(-1), p95: sorted[Math.floor(sorted.length * 0.95)], median: median(gaps),
  over50: gaps.filter(g => g > 50).length,
};
