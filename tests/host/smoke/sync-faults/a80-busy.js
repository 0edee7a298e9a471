// Once its pass at start (which finishes what the last round left) is over, A adds a book, reads
// it to a place of its own and highlights a passage there; closing it starts a pass, during
// which sync-faults.sh kills the program. `round` is set before this file.
await passed('the pass at start');
await v.importFiles([novel(`殺${round}`)]);
await openFromShelf(`殺${round}`);
await v.current.view.goToFraction(round / 10);
await waitFor(() => Math.abs(v.current.rec.progress - round / 10) < 0.05, `the place at ${round * 10} %`);
await noteHere(`kill-${round}`, `第 ${round} 回`);
await v.closeReader();
return { progress: books.find(b => b.title === `殺${round}`).progress };
