// A Kindle (KF8) book in the real web view: the 閒話集 fixture goes on the shelf with its title,
// author and cover, opens from its card in vertical writing and turns pages forward with the
// left arrow key from the title page to the first chapter's heading and three pages on. The
// reader stays open for the picture; the next steps jump through its contents and close it.
const v = window.__velmora;
if (v.current) await v.closeReader();
const result = await v.importFiles([smokeFile('閒話集-kf8.azw3')]);
check(result.added === 1, `import ${JSON.stringify(result)}`);
const card = await waitFor(() => [...document.querySelectorAll('#grid .card')].find(c => c.textContent.includes('閒話集')), 'the book on the shelf');
check(card.textContent.includes('佚名'), `card ${card.textContent}`);
const img = card.querySelector('img');
check(img, 'the card has no cover picture');
await waitFor(() => img.complete && img.naturalWidth > 0, 'the cover picture');
await openFromShelf('閒話集');
const { book, view } = v.current;
check(book.constructor.name === 'KF8', `opened as ${book.constructor.name}`);
check(book.dir === 'rtl', `book direction ${book.dir}`);
const doc = view.renderer.getContents()[0]?.doc;
const mode = doc && doc.defaultView.getComputedStyle(doc.body).writingMode;
check(mode === 'vertical-rl', `writing mode ${mode}`);
// the chapter's text needs many slices of the built-in typeface; let them arrive
const settle = async () => {
  await view.renderer.getContents()[0]?.doc.fonts?.ready;
  await new Promise(r => setTimeout(r, 600));
};
// forward page by page until the first chapter begins (the title page may take two pages)
const seen = [v.current.rec.cfi];
const where = () => [view.lastLocation?.section?.current, Math.round(view.lastLocation?.fraction * 1000) / 1000];
const steps = [where()];
while (view.lastLocation?.section?.current !== 1) {
  check(seen.length <= 3, `no first chapter after ${seen.length - 1} turns: ${JSON.stringify(steps)}`);
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
  await waitFor(() => !seen.includes(v.current.rec.cfi), `page turn ${seen.length}`, 60000);
  seen.push(v.current.rec.cfi);
  await settle();
  steps.push(where());
}
const shown = () => view.lastLocation.range?.toString().replace(/\s+/g, '') ?? '';
check(shown().startsWith('閒話集第一章要有禮貌在'), `the first chapter's heading is not on the page: ${shown().slice(0, 20)}`);
// three more pages into the chapter: each shows new text, and the progress grows
const texts = [shown()];
for (let i = 0; i < 3; i++) {
  const before = v.current.rec.progress;
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
  await waitFor(() => !seen.includes(v.current.rec.cfi), `chapter page ${i + 2}`, 60000);
  seen.push(v.current.rec.cfi);
  await settle();
  steps.push(where());
  const text = shown();
  check(text && !texts.includes(text), `page ${i + 2} of the chapter shows no new text`);
  check(view.lastLocation.section.current === 1 && v.current.rec.progress > before, `progress ${before} → ${v.current.rec.progress}`);
  texts.push(text);
}
return { steps, turns: seen.length - 1, progress: v.current.rec.progress, page: texts.at(-1).slice(0, 24) };
