// B's next pass brings the book; opening it brings down its file, whole.
await passed('B after A finished');
const rec = await bookNamed('閒話選');
document.querySelector('#nav [data-view="shelf"]').click();
await openFromShelf('閒話選');
check(await sameBytes(await getFile(rec.id), smokeFile('閒話選.epub')), 'the downloaded file is not the book');
const before = syncStatus().last?.at ?? 0;
await v.closeReader();
await waitFor(() => (syncStatus().last?.at ?? 0) > before && syncStatus().state === 'idle', 'the pass after closing the book', 60000);
return { fraction: rec.progress };
