// The purchase of this round's sample: stored, then put in the sample's place. The check kills the
// program somewhere in here.
const v = window.__velmora;
const round = localStorage.getItem('redeemRound');
const storeId = `kill-${round}`;
const chapters = n => Array.from({ length: n }, (_, i) => `第${i + 1}章　河\n\n${'　　河水慢慢地流，船家等著風停。\n'.repeat(400)}`).join('\n');
await v.importFiles([new File([`正式版${round}\n\n前言\n\n　　正式版的前言。\n\n${chapters(12)}`], `正式版${round}.txt`)],
  { quiet: true, allowDup: true, extra: { storeId, sample: false } });
const { books } = await import('/library/library.js');
const { takeOverSample } = await import('/reading/carry-over.js');
await takeOverSample(books.find(b => b.storeId === storeId && b.sample), books.find(b => b.storeId === storeId && !b.sample));
await new Promise(() => {});
