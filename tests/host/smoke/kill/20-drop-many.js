// A drop of 100 books, which the check kills the program in the middle of.
const v = window.__velmora;
const round = localStorage.getItem('killCheckRound');
const files = Array.from({ length: 100 }, (_, i) => new File(
  [`第${round}批第${i}本\n${'一段新書的文字，寫得長一點。'.repeat(300 + i)}`], `第${round}批第${i}本.txt`));
const dt = new DataTransfer();
for (const f of files) dt.items.add(f);
window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
await new Promise(() => {});
