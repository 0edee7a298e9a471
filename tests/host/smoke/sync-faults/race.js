// A and B at once (sync-faults.sh starts both): each opens 閒話選, highlights a passage and
// changes a field, then syncs; the proxy holds the two writes of the book's document until both
// have arrived, both checked against the same version, and lets them through one right after
// the other (rclone ignores If-Match: the second overwrites the first). `who` is set before
// this file: 'a' or 'b'.
await passed(`${who}: the pass at start`);
document.querySelector('#nav [data-view="shelf"]').click();
await openFromShelf('閒話選');
const rec = v.current.rec;
await v.current.view.goToFraction(0.5);
await waitFor(() => Math.abs(rec.progress - 0.5) < 0.05, 'the place at 50 %');
await noteHere(`race-${who}`, `${who} 的筆記`);
if (who === 'a') rec.tags = ['甲的標籤'];
else rec.series = '乙的叢書';
await saveBook(rec);
await passed(`${who}: the racing pass`);
return { notes: (await annotationsOf(rec.id)).map(a => a.id) };
