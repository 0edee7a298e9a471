// After another pass on each, both changes of the race are kept, on both.
await passed(`${who}: the pass after the race`);
const rec = await bookNamed('閒話選');
const notes = (await annotationsOf(rec.id)).map(a => a.id);
check(notes.includes('race-a') && notes.includes('race-b'), `${who} has the notes ${notes.join('、')}`);
check(rec.tags?.includes('甲的標籤') && rec.series === '乙的叢書', `${who} has tags ${rec.tags} and series ${rec.series}`);
return { notes };
