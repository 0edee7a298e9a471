// Scrolling through every page of the feed shown, a screen a frame's worth at a time as a wheel
// would, the next page loaded on the way.
const view = $('#catalogsView');
const scrolled = await scrollFrames(view,
  () => /已經到底了/.test(text('#catSentinel')) && view.scrollTop + view.clientHeight >= view.scrollHeight - 2, 'the end of the list');
return { cards: $$('#catGrid .cat-card').length, ...scrolled };
