// A sets sync up, then adds a book whose upload the server breaks off: the proxy lets half of
// the book's file through and cuts both connections, and answers nothing afterwards. The pass
// ends unfinished, saying so in words; the book stays whole here and opens.
await setUp();
await passed('the first pass of A');
const epub = smokeFile('閒話選.epub');
await v.importFiles([epub]);
const rec = await bookNamed('閒話選');
const s = await passEnds('the pass with the cut upload');
check(s.state === 'error' && s.error?.reason === 'unreachable' && /伺服器中斷了連線/.test(s.error.message),
  `the cut pass ended as ${JSON.stringify(s)}`);
check(await sameBytes(await getFile(rec.id), epub), 'the book file here is not whole');
await openFromShelf('閒話選');
await v.closeReader();
return { error: s.error };
