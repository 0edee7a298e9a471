// A full server (every PUT answered 507): A adds a book and a note; the pass ends saying the
// server has no space, and everything stays here.
await waitFor(() => syncStatus().state !== 'running', 'the pass at start', 60000);
await v.importFiles([novel('山中')]);
const rec = await bookNamed('山中');
await openFromShelf('山中');
await v.current.view.goToFraction(0.5);
await waitFor(() => Math.abs(v.current.rec.progress - 0.5) < 0.05, 'the place at 50 %');
await noteHere('full-note', '滿了也要留著');
await v.closeReader();
await waitFor(() => syncStatus().state !== 'running', 'the pass after closing the book', 60000);
const s = await passEnds('the pass on a full server');
check(s.state === 'error' && s.error.reason === 'no-space', `the pass: ${JSON.stringify(s)}`);
document.querySelector('#nav [data-view="sync"]').click();
const status = document.getElementById('syncStatus').textContent, line = document.getElementById('syncLine').textContent;
check(/空間滿了/.test(status) && /空間滿了/.test(line), `the status says: ${status} / ${line}`);
check((await annotationsOf(rec.id)).some(a => a.id === 'full-note'), 'the note is gone');
check(await getFile(rec.id), 'the file is gone');
return { status, progress: rec.progress };
