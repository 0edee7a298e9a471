// Books already on the shelf before the drop; their records are kept aside for comparison.
const v = await waitFor(() => window.__velmora, 'the page');
if (!localStorage.getItem('killCheckSeed')) {
  await v.importFiles(['舊書一', '舊書二', '舊書三'].map(t => new File([`${t}\n${'舊日的文字。'.repeat(200)}`], `${t}.txt`)));
  const { allBooks } = await import('/library/db.js');
  localStorage.setItem('killCheckSeed', JSON.stringify(await allBooks()));
}
const round = Number(localStorage.getItem('killCheckRound') ?? 0) + 1;
localStorage.setItem('killCheckRound', String(round));
return { round };
