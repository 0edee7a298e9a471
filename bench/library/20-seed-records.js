// Seeds BENCH_RECORDS book records (with a small file each) straight into the store.
const v = await waitFor(() => window.__velmora, 'the page');
const { records } = JSON.parse(localStorage.getItem('benchLibrary'));
const { addBook } = await import('/library/db.js');
const file = new File(['第一章\n甲。'], 'seed.txt');
for (let i = 0; i < records; i++) {
  await addBook({ id: crypto.randomUUID(), title: `書${i}`, author: `作者${i % 300}`, translator: '', publisher: '', language: 'zh-Hant',
    fileName: 'seed.txt', format: 'txt', cover: null, status: ['want', 'reading', 'done'][i % 3], progress: (i % 100) / 100, cfi: null,
    source: '', shelves: [], category: '', tags: [`標籤${i % 40}`], series: i % 7 ? '' : `叢書${i % 200}`, seriesNo: '',
    addedAt: Date.now() - i * 1000, lastReadAt: i % 2 ? Date.now() - i * 500 : 0 }, file);
}
return { records };
