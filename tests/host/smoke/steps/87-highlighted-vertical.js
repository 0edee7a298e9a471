// Highlights on a vertical page in the real window: two passages of a chapter are selected and
// given colours through the selection bar, one with a note; each drawing covers exactly the
// client rectangles of its text, with its line beside the column.
const v = window.__velmora;
const text = ['雨夜札記', '', '第一章　夜雨', '',
  '　　夜裡下起雨來，簷下的燈籠在風中搖晃。她推開窗子，看見巷口的石板路亮得像一條河。',
  '　　遠處傳來更夫的梆子聲，一下一下，敲得人心裡發慌。他說：「明天就要上路了……」她沒有回答。',
  '　　桌上攤著一本舊書，紙頁已經泛黃，書頁邊上寫滿了前人的批語。',
  '', '第二章　天明', '', '　　雨停的時候，天已經亮了。'].join('\n');
v.settings.mode = 'vertical';
v.settings.theme = 'xuan';
await v.importFiles([new File([text], '雨夜札記.txt', { type: 'text/plain' })]);
await openFromShelf('雨夜札記');
const view = v.current.view;
await view.goTo(v.current.book.toc[0].href);
await sleep(600);
const select = async (phrase, button) => {
  const { doc } = view.renderer.getContents()[0];
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  let n = walker.nextNode();
  while (n && !n.data.includes(phrase)) n = walker.nextNode();
  check(n, `not shown: ${phrase}`);
  const at = n.data.indexOf(phrase);
  const range = doc.createRange();
  range.setStart(n, at);
  range.setEnd(n, at + phrase.length);
  doc.getSelection().removeAllRanges();
  doc.getSelection().addRange(range);
  doc.dispatchEvent(new Event('pointerup'));
  await waitFor(() => !document.querySelector('#selBar').hidden, 'the selection bar');
  document.querySelector(button).click();
  await waitFor(() => document.querySelector('#selBar').hidden, 'the bar to go');
  await sleep(300);
};
await select('簷下的燈籠在風中搖晃', '#selBar .sel-color[data-color="yellow"]');
await select('明天就要上路了', '#selBar .sel-color[data-color="red"]');
const c = view.renderer.getContents()[0];
const frame = c.doc.defaultView.frameElement.getBoundingClientRect();
const groups = [...c.overlayer.element.querySelectorAll('g[data-key]')];
check(groups.length === 2, `${groups.length} drawings`);
const report = [];
for (const g of groups) {
  const range = view.annotationRange(c.doc, g.getAttribute('data-key'));
  const round = r => [r.left, r.top, r.width, r.height].map(Math.round).join(',');
  const want = [...range.getClientRects()].filter(r => r.width && r.height)
    .map(r => round({ left: r.left + frame.left, top: r.top + frame.top, width: r.width, height: r.height })).sort();
  const got = [...g.querySelectorAll('rect.wash')].map(r => round(r.getBoundingClientRect())).sort();
  check(JSON.stringify(got) === JSON.stringify(want), `${range} drawn at ${got} instead of ${want}`);
  const line = g.querySelector('rect.line').getBoundingClientRect();
  const wash = g.querySelector('rect.wash').getBoundingClientRect();
  check(line.right <= wash.left && line.height === wash.height, `the line of ${range} is not beside its column`);
  report.push(`${range}: ${got.length} column(s)`);
}
return report;
