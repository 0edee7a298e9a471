// A few pages on, so that opening the book again shows it comes back to its place. Each turn
// is awaited: a turn asked for while the previous one still holds the view is not taken.
const v = window.__velmora;
for (let i = 0; i < 3; i++) {
  const before = v.current.view.lastLocation;
  await v.current.view.next();
  await waitFor(() => v.current.view.lastLocation !== before, `turn ${i + 1}`);
  await sleep(300);
}
check(!v.current.view.renderer.atStart, 'still at the first page after three turns');
return { fraction: v.current.view.lastLocation.fraction };
