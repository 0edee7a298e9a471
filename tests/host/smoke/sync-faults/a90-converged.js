// After the kills: A's passes finish, and every book, place and note added before a kill is
// here. `rounds` is set before this file.
await passed('A after the kills');
await passed('A again');
for (let round = 1; round <= rounds; round++) {
  const rec = await bookNamed(`殺${round}`);
  check(await getFile(rec.id), `殺${round} has no file on A`);
  check(Math.abs(rec.progress - round / 10) < 0.05, `殺${round} is at ${rec.progress} on A`);
  check((await annotationsOf(rec.id)).some(a => a.id === `kill-${round}`), `the note of 殺${round} is not on A`);
}
return await libraryState();
