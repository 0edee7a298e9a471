// A Kindle (KF8) book in the real web view: the 閒話集 fixture goes on the shelf with its title,
// author and cover, opens from its card in vertical writing and turns pages forward with the
// left arrow key from the title page to the first chapter's heading. The reader stays open for
// the picture; the next step closes it.
const v = window.__velmora;
const result = await v.importFiles([smokeFile('閒話集-kf8.azw3')]);
check(result.added === 1, `import ${JSON.stringify(result)}`);
const card = await waitFor(() => [...document.querySelectorAll('#grid .card')].find(c => c.textContent.includes('閒話集')), 'the book on the shelf');
check(card.textContent.includes('佚名'), `card ${card.textContent}`);
const img = card.querySelector('img');
check(img, 'the card has no cover picture');
await waitFor(() => img.complete && img.naturalWidth > 0, 'the cover picture');
card.querySelector('[data-open]').click();
await waitFor(() => v.current?.rec.lastReadAt > 0, 'the first relocation', 60000);
const { book, view } = v.current;
check(book.constructor.name === 'KF8', `opened as ${book.constructor.name}`);
check(book.dir === 'rtl', `book direction ${book.dir}`);
const doc = view.renderer.getContents()[0]?.doc;
const mode = doc && doc.defaultView.getComputedStyle(doc.body).writingMode;
check(mode === 'vertical-rl', `writing mode ${mode} of ${doc?.contentType} ${doc?.documentElement?.outerHTML.slice(0, 300)}`);
// forward page by page until the first chapter begins (the title page may take two pages)
const seen = [v.current.rec.cfi];
const where = () => [view.lastLocation?.section?.current, Math.round(view.lastLocation?.fraction * 1000) / 1000];
const steps = [where()];
while (view.lastLocation?.section?.current !== 1) {
  check(seen.length <= 3, `no first chapter after ${seen.length - 1} turns: ${JSON.stringify(steps)}`);
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
  await waitFor(() => !seen.includes(v.current.rec.cfi), `page turn ${seen.length}`);
  seen.push(v.current.rec.cfi);
  await new Promise(r => setTimeout(r, 400));
  steps.push(where());
}
const text = view.lastLocation.range?.toString().replace(/\s+/g, '') ?? '';
check(text.startsWith('閒話集第一章要有禮貌在'), `the first chapter's heading is not on the page: ${text.slice(0, 20)}`);
check(v.current.rec.progress > 0, `progress ${v.current.rec.progress}`);
return { steps, turns: seen.length - 1, progress: v.current.rec.progress };
