// A Word document in the real web view: the 閒話選 DOCX (attached from tests/fixtures/docs)
// goes on the shelf through the automation hook with its title, author and cover, opens in
// vertical writing, and goes to its second chapter, typeset, with its picture. The next step
// waits for the page to settle and shows it; the one after closes the book.
const v = await waitFor(() => window.__velmora?.importFiles && window.__velmora, 'the automation hook');
const bytes = Uint8Array.from(atob(smokeFiles['閒話選.docx']), c => c.charCodeAt(0));
const result = await v.importFiles([new File([bytes], '閒話選.docx')]);
check(result.added === 1, `import ${JSON.stringify(result)}`);
const rec = await waitFor(async () => {
  const { allBooks } = await import('/library/db.js');
  return (await allBooks()).find(r => r.fileName === '閒話選.docx');
}, 'the document in the library');
check(rec.title === '閒話選' && rec.author === '佚名' && rec.language === 'zh-Hant', `record ${rec.title} ${rec.author} ${rec.language}`);
check(rec.cover instanceof Blob && rec.cover.type === 'image/png', 'no cover');
await v.openReader(rec.id);
await waitFor(() => v.current?.rec.lastReadAt > 0, 'the first relocation');
const { view, book } = v.current;
check(book.dir === 'rtl', `book direction ${book.dir}`);
check(JSON.stringify(book.toc.map(t => t.label)) === '["閒話選","閒話選"]', `toc ${book.toc.map(t => t.label)}`);
await view.goTo('1');
// the second chapter, restyled for vertical writing, with its picture decoded
const shown = await waitFor(() => {
  const [c] = view.renderer.getContents();
  const img = c?.index === 1 && c.doc.images[0];
  const vertical = img && c.doc.defaultView.getComputedStyle(c.doc.body).writingMode === 'vertical-rl';
  return vertical && img.complete && img.naturalWidth > 0 && { c, img };
}, 'the picture of the second chapter in vertical writing');
check(shown.c.doc.documentElement.hasAttribute('data-vm-typeset'), 'not typeset');
return { sections: book.sections.length, picture: [shown.img.naturalWidth, shown.img.naturalHeight] };
