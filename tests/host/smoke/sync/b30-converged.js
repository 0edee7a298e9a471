// Computer B after its pass: the new note from A, not the deleted one; A's reading time counts.
await passed('B again');
const rec = books.find(b => b.title === '江上');
const notes = await highlights(rec.id);
check(notes.join() === '第二則筆記', `B has ${notes.join('、')}`);
document.querySelector('#nav [data-view="sync"]').click();
return { notes, status: document.getElementById('syncStatus').textContent };
