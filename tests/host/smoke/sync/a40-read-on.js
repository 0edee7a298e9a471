// Computer A reads on to 70 % while B has the book open (run beside b40-offer.js).
await passed('A before reading on');
await openFromShelf('江上');
await v.current.view.goToFraction(0.7);
await waitFor(() => Math.abs(v.current.rec.progress - 0.7) < 0.03, 'the place at 70 %');
await sleep(400);
const chapter = v.current.rec.chapter;
const before = syncStatus().last?.at ?? 0;
await v.closeReader();
await waitFor(() => (syncStatus().last?.at ?? 0) > before && syncStatus().state === 'idle', 'the pass after closing the book', 60000);
return { chapter };
