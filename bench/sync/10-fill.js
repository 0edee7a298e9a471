// A library of `bench.books` small generated books, imported as drops would be, ten at a time:
// plain-text novels of three chapters (each its own text, so each its own file on the server),
// every tenth an EPUB with a cover (one file shared by all of them, a cover beside each document).
const epub = smokeFile('book.epub');
const line = k => `第${k}本書的一行字，為了讓同步有書可傳而寫。`;
const started = performance.now();
let added = 0;
for (let i = 0; i < bench.books; i += 10) {
  const files = [];
  for (let k = i; k < Math.min(bench.books, i + 10); k++) {
    if (k % 10 === 9) { files.push(new File([epub], `同步書架${k}.epub`)); continue; }
    const chapter = n => `第${n}章\n` + `${line(k)}\n`.repeat(30);
    files.push(new File([`同步書架第${k}本\n` + [1, 2, 3].map(chapter).join('')], `同步書架第${k}本.txt`));
  }
  const r = await v.importFiles(files, { allowDup: true, quiet: true });
  if (r.failed) throw new Error(`${r.failed} books failed at ${i}`);
  added += r.added;
}
check(books.length === bench.books, `${books.length} books on the shelf`);
return { added, seconds: Math.round((performance.now() - started) / 100) / 10 };
