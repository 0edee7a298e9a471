// B after everything: the same books, places and notes as A, each book's file downloadable and
// whole (its hash is checked on the way), one of the books added during the kills opened.
// `rounds` is set before this file.
await passed('B at the end');
await passed('B again');
for (const rec of books) check(await fetchSyncedFile(rec.id), `${rec.title} has no file to download`);
for (let round = 1; round <= rounds; round++) {
  const rec = await bookNamed(`殺${round}`);
  check(Math.abs(rec.progress - round / 10) < 0.05, `殺${round} is at ${rec.progress} on B`);
  check((await annotationsOf(rec.id)).some(a => a.id === `kill-${round}`), `the note of 殺${round} is not on B`);
}
check((await annotationsOf((await bookNamed('山中')).id)).some(a => a.id === 'full-note'), 'the note made while the server was full');
const state = await libraryState();
document.querySelector('#nav [data-view="shelf"]').click();
await openFromShelf('殺1');
check(Math.abs(v.current.view.lastLocation.fraction - 0.1) < 0.05, `殺1 opened at ${v.current.view.lastLocation.fraction}`);
return state;
