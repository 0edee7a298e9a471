// A few pages on, so that opening the book again shows it comes back to its place.
const v = window.__velmora;
for (let i = 0; i < 3; i++) {
  const before = v.current.view.lastLocation;
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true }));
  await waitFor(() => v.current.view.lastLocation !== before, `turn ${i + 1}`);
  await sleep(450);
}
check(!v.current.view.renderer.atStart, 'still at the first page after three turns');
return { fraction: v.current.view.lastLocation.fraction };
