// The EPUB downloaded onto the shelf: its record names the catalog as its source and carries the
// series; "開始閱讀" opens it in the reader, whose text is shown past calibre's title page (the picture).
$$('.cat-choices button')[0].click();
await waitFor(() => text('.cat-have') === '已加入書架', 'on the shelf', 60000);
const rec = books.find(b => b.title === '閒話集');
check(rec, `records: ${books.map(b => b.title)}`);
check(rec.source === '家裡的書庫', `source ${rec.source}`);
check(rec.series === '閒話' && rec.seriesNo === '2', `series ${rec.series} ${rec.seriesNo}`);
check(rec.format === 'epub', `format ${rec.format}`);
$$('.cat-download button').find(b => b.textContent === '開始閱讀').click();
await waitFor(() => v.current?.rec.id === rec.id && v.current.view.lastLocation, 'the book open');
await sleep(600);
// calibre puts a title page of its own first: the text follows a page or two on
const textShown = () => v.current.view.lastLocation.range?.toString().trim() ?? '';
for (let turn = 0; turn < 6 && textShown().length <= 20; turn++) {
  const before = v.current.view.lastLocation;
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true }));
  await waitFor(() => v.current.view.lastLocation !== before, `page turn ${turn + 1}`);
  await sleep(500);
}
const shown = textShown();
check(shown.length > 20, `text shown: ${shown}`);
return { source: rec.source, series: rec.series, seriesNo: rec.seriesNo, tags: rec.tags, text: shown.slice(0, 40) };
