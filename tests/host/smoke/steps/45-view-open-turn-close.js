// The reading engine in the real web view: a plain-text book opens in an ink-view, turns
// forward and back with goLeft/goRight in vertical right-to-left writing, reopens at its stored
// location, and closes during a page-turn animation without leaving an error behind.
const errors = [];
const onError = e => errors.push(String(e.message ?? e.reason ?? e));
addEventListener('error', onError);
addEventListener('unhandledrejection', onError);
const { makeTxtBookFromText } = await import('/formats/txt.js');
await import('/engine/view.js');

const para = (c, i) => `${'天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏'.repeat(3)}第${c}章第${i}段。`;
const lines = [];
for (let c = 1; c <= 3; c++) lines.push(`第${c}章 標題${c}`, ...Array.from({ length: 60 }, (_, i) => para(c, i)));
const book = makeTxtBookFromText(lines.join('\n'), '煙霧測試');
book.dir = 'rtl';

const host = document.createElement('div');
host.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff';
document.body.append(host);
const mount = async init => {
  const view = document.createElement('ink-view');
  host.append(view);
  await view.open(book);
  for (const [k, v] of Object.entries({ flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' }))
    view.renderer.setAttribute(k, v);
  view.renderer.setStyles('html { writing-mode: vertical-rl; }');
  await view.init(init);
  await waitFor(() => view.lastLocation, 'the first relocation');
  return view;
};

try {
  let view = await mount({ showTextStart: true });
  const first = view.lastLocation;
  check(first.tocItem?.label === '第1章 標題1', `first TOC item ${first.tocItem?.label}`);
  const doc = view.renderer.getContents()[0].doc;
  check(doc.defaultView.getComputedStyle(doc.body).writingMode === 'vertical-rl', 'the section is not vertical');
  check(view.renderer.pages > 3, `only ${view.renderer.pages} strip pages`);
  // rtl: left is forward
  const fractions = [first.fraction];
  for (let i = 0; i < 3; i++) { await view.goLeft(); fractions.push(view.lastLocation.fraction); }
  for (let i = 1; i < fractions.length; i++) check(fractions[i] > fractions[i - 1], `goLeft did not turn forward: ${fractions}`);
  await view.goRight();
  check(view.lastLocation.fraction === fractions[2], `goRight did not turn back: ${view.lastLocation.fraction}`);
  await view.goTo('2');
  check(view.lastLocation.tocItem?.label === '第3章 標題3', `TOC jump shows ${view.lastLocation.tocItem?.label}`);
  await view.goLeft();
  const stored = view.lastLocation;
  view.close();
  view.remove();

  // reopen at the stored location, then close while a turn animates
  view = await mount({ lastLocation: stored.cfi });
  check(view.lastLocation.cfi === stored.cfi, `reopened at ${view.lastLocation.cfi}, stored ${stored.cfi}`);
  view.renderer.setAttribute('animated', '');
  const turning = view.goLeft();
  await new Promise(r => setTimeout(r, 60));
  view.close();
  view.remove();
  await turning;
  await new Promise(r => setTimeout(r, 600));
  check(!errors.length, `errors: ${errors.join('; ')}`);
  return { pages: fractions.length, stored: stored.cfi, fraction: stored.fraction };
} finally {
  host.remove();
  book.destroy();
  removeEventListener('error', onError);
  removeEventListener('unhandledrejection', onError);
}
