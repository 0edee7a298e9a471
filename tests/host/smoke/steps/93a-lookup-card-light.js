// The look-up card in the real window, on a vertical FictionBook page with a note: a click on 銀
// shows 銀行 with its 注音, pinyin and gloss left of the column, off the word. Opening it closes
// the book step 89 left open.
const v = window.__velmora;
const fb2 = '<?xml version="1.0" encoding="utf-8"?><FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">'
  + '<description><title-info><book-title>查字與註釋</book-title><lang>zh</lang></title-info></description>'
  + '<body><section><title><p>第一章　存錢</p></title>'
  + '<p>他早上到銀行去存錢，路上遇見一位多年不見的老朋友。</p>'
  + '<p>兩人在茶館裡坐了一個下午，說起當年在山裡讀書的日子<a l:href="#n1" type="note">1</a>，都覺得時間過得太快了。</p>'
  + '<p>窗外的雨一直下著，簷下的燈籠在風中搖晃，巷口的石板路亮得像一條河。</p>'
  + '</section></body><body name="notes"><section id="n1"><title><p>1</p></title>'
  + '<p>山裡的書院在城北三十里，兩人同窗五年。</p></section></body></FictionBook>';
v.settings.mode = 'vertical';
v.settings.theme = 'xuan';
await v.importFiles([new File([fb2], '查字與註釋.fb2')]);
await openFromShelf('查字與註釋');
await sleep(800);
/** Presses and clicks at the middle of a box of the shown page, as the mouse would. */
window.__smokeClickAt = (doc, box) => {
  const x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
  const target = doc.elementFromPoint(x, y);
  const init = { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, view: doc.defaultView };
  target.dispatchEvent(new PointerEvent('pointerdown', init));
  target.dispatchEvent(new PointerEvent('pointerup', init));
  target.dispatchEvent(new MouseEvent('click', { ...init, detail: 1 }));
};
/** The frame-relative and window boxes of `phrase` in the shown page. */
window.__smokeBoxOf = phrase => {
  const { doc } = v.current.view.renderer.getContents()[0];
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  let n = walker.nextNode();
  while (n && !n.data.includes(phrase)) n = walker.nextNode();
  check(n, `not shown: ${phrase}`);
  const range = doc.createRange();
  range.setStart(n, n.data.indexOf(phrase));
  range.setEnd(n, n.data.indexOf(phrase) + phrase.length);
  const first = doc.createRange();
  first.setStart(n, n.data.indexOf(phrase));
  first.setEnd(n, n.data.indexOf(phrase) + 1);
  const frame = doc.defaultView.frameElement.getBoundingClientRect();
  const b = range.getBoundingClientRect();
  return { doc, first: first.getBoundingClientRect(), word: { left: b.left + frame.left, right: b.right + frame.left, top: b.top + frame.top, bottom: b.bottom + frame.top } };
};
window.__smokeLookUp = async () => {
  const at = window.__smokeBoxOf('銀行');
  window.__smokeClickAt(at.doc, at.first);
  const card = await waitFor(() => document.querySelector('.lookup-card'), 'the look-up card');
  const b = card.getBoundingClientRect();
  check(/銀行/.test(card.textContent) && /ㄧㄣˊ ㄏㄤˊ/.test(card.textContent) && /yín háng/.test(card.textContent) && /bank/.test(card.textContent),
    `the card says ${card.textContent}`);
  check(b.right <= at.word.left, `the card ${b.left}–${b.right} is not left of the column ${at.word.left}–${at.word.right}`);
  await pictureReady(document, () => [...card.querySelectorAll('*')].map(el => el.getBoundingClientRect().width));
  return card.textContent;
};
return await window.__smokeLookUp();
