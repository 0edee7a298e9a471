// A FictionBook in the real web view: the 閒話選 FB2 (attached from tests/fixtures/docs) goes on
// the shelf beside the Word document of the same name, opens in vertical writing, goes through
// its contents to the page holding 第2篇 and turns one page on. The screenshot shows that page; the next step
// closes the book.
const v = window.__velmora;
if (v.current) await v.closeReader();
const bytes = Uint8Array.from(atob(smokeFiles['閒話選.fb2']), c => c.charCodeAt(0));
const result = await v.importFiles([new File([bytes], '閒話選.fb2')], { allowDup: true });
check(result.added === 1, `import ${JSON.stringify(result)}`);
const { allBooks } = await import('/library/db.js');
const rec = (await allBooks()).find(r => r.fileName === '閒話選.fb2');
check(rec && rec.title === '閒話選' && rec.author === '佚名' && rec.language === 'zh', `record ${rec?.title} ${rec?.author} ${rec?.language}`);
await v.openReader(rec.id);
await waitFor(() => v.current?.rec.lastReadAt > 0, 'the first relocation');
const { view, book } = v.current;
const labels = book.toc.map(t => [t.label, (t.subitems ?? []).map(s => s.label)]);
check(JSON.stringify(labels) === '[["閒話選",[]],["閒話選",["第1篇","第2篇","第3篇"]]]', `toc ${JSON.stringify(labels)}`);
await view.goTo(book.toc[1].subitems[1].href);
const shown = () => view.lastLocation?.range?.toString().replace(/\s+/g, '') ?? '';
const first = await waitFor(() => {
  const [c] = view.renderer.getContents();
  const vertical = c && c.doc.defaultView.getComputedStyle(c.doc.body).writingMode === 'vertical-rl';
  return vertical && shown().includes('第2篇') && shown();
}, '第2篇 in vertical writing', 40000);
const before = v.current.rec.cfi;
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
await waitFor(() => v.current.rec.cfi !== before, 'a page turn', 40000);
const next = shown();
check(next && next !== first && !first.includes(next.slice(0, 20)), 'the next page shows no new text');
await new Promise(res => setTimeout(res, 1500));
return { sections: book.sections.length, progress: v.current.rec.progress, page: next.slice(0, 24) };
