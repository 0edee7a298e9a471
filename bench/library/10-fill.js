// Fills the library with BENCH_BOOKS generated books of BENCH_MB megabytes each (plain-text novels,
// every tenth an EPUB), imported in batches of ten as drops would be.
const v = await waitFor(() => window.__velmora, 'the page');
const { count, mb, epub } = JSON.parse(localStorage.getItem('benchLibrary'));
const epubBytes = epub ? Uint8Array.from(atob(smokeFiles['book.epub']), c => c.charCodeAt(0)) : null;
const line = '話說天下大勢，分久必合，合久必分。這一段是為了填滿書架而寫的文字。';
const started = performance.now();
let added = 0;
for (let i = 0; i < count; i += 10) {
  const files = [];
  for (let k = i; k < Math.min(count, i + 10); k++) {
    if (epubBytes && k % 10 === 9) { files.push(new File([epubBytes], `大書架${k}.epub`)); continue; }
    const chapter = n => `第${n}章\n` + `${line}\n`.repeat(Math.round(mb * 1024 * 1024 / 20 / 105));
    files.push(new File([`大書架第${k}本\n` + Array.from({ length: 20 }, (_, n) => chapter(n + 1)).join('')], `大書架第${k}本.txt`));
  }
  const r = await v.importFiles(files, { allowDup: true, quiet: true });
  added += r.added;
  if (r.failed) throw new Error(`${r.failed} books failed at ${i}`);
}
const { allBooks } = await import('/library/db.js');
return { added, books: (await allBooks()).length, seconds: Math.round((performance.now() - started) / 1000) };
