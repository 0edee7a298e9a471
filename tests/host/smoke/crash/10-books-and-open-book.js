// Three books on the shelf; one open in the reader, a few pages in, its place saved.
const v = await waitFor(() => window.__velmora, 'the page');
const para = i => `${'春眠不覺曉處處聞啼鳥夜來風雨聲花落知多少'.repeat(4)}第${i}段。`;
for (const name of ['甲書', '乙書', '丙書'])
  await v.importFiles([new File([Array.from({ length: 400 }, (_, i) => para(i)).join('\n')], `${name}.txt`)]);
await openFromShelf('乙書');
for (let i = 0; i < 3; i++) {
  const before = v.current.view.lastLocation;
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
  await waitFor(() => v.current.view.lastLocation !== before, 'a page turn');
  await sleep(500);
}
await sleep(1000);  // the record is saved 600 ms after the last movement
localStorage.setItem('crashCheck', JSON.stringify({ cfi: v.current.rec.cfi, books: document.querySelectorAll('#grid [data-open]').length }));
return { cfi: v.current.rec.cfi };
