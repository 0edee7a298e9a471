// Computer A: three books on the shelf, one read to 40 % with a passage highlighted and noted;
// closing the book sends it all (the picture shows the shelf with the sidebar's status line).
const chapters = title => `${title}\n\n${Array.from({ length: 10 }, (_, i) =>
  `第${i + 1}章　${title}之${i + 1}\n\n${`　　${title}第${i + 1}章的一段文字，寫得長一點，好讓書有好幾頁。\n`.repeat(40)}`).join('\n')}`;
await v.importFiles([
  new File([chapters('江上')], '江上.txt'), new File([chapters('山中')], '山中.txt'), smokeFile('閒話選.epub'),
]);
check(books.length === 3, `${books.length} books on A`);
const rec = books.find(b => b.title === '江上');
await openFromShelf('江上');
await v.current.view.goToFraction(0.4);
await waitFor(() => Math.abs(v.current.rec.progress - 0.4) < 0.03, 'the place at 40 %');
await sleep(400);
const { doc, index } = v.current.view.renderer.getContents()[0];
const p = [...doc.querySelectorAll('p')].find(p => p.textContent.includes('的一段文字'));
check(p, 'a paragraph on the page');
const walker = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT);
let text = walker.nextNode();
while (text && !text.data.includes('的一段文字')) text = walker.nextNode();
check(text, 'the passage to highlight');
const range = doc.createRange();
range.setStart(text, text.data.indexOf('的一段文字'));
range.setEnd(text, text.data.indexOf('的一段文字') + 5);
const { locationOf } = await import('/reading/anchors.js');
const { putAnnotation } = await import('/library/db.js');
const now = Date.now();
const note = { id: 'note-1', bookId: rec.id, kind: 'highlight', cfi: locationOf(v.current.view.getCFI(index), range),
  color: 'yellow', text: range.toString(), note: '第一則筆記', chapter: v.current.rec.chapter, fraction: 0.4, createdAt: now, updatedAt: now };
await putAnnotation(note);
localStorage.setItem('syncCheckNote', JSON.stringify(note));
const before = syncStatus().last?.at ?? 0;
await v.closeReader();
await waitFor(() => (syncStatus().last?.at ?? 0) > before && syncStatus().state === 'idle', 'the pass after closing the book', 60000);
document.querySelector('#nav [data-view="shelf"]').click();
await waitFor(() => !document.getElementById('syncLine').hidden, 'the sidebar status line');
await waitFor(() => document.querySelectorAll('#grid [data-open]').length === 3, 'the three cards');
await sleep(600);
return { progress: rec.progress, line: document.getElementById('syncLine').textContent, last: syncStatus().last.text };
