// The note card in the light theme: the FictionBook note opens beside its reference, left of
// its column, with 前往註釋.
const v = window.__velmora;
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="xuan"]').click();
document.querySelector('#setBtn').click();
await sleep(600);
document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
await waitFor(() => !document.querySelector('.aid-card'), 'the look-up card to close');
window.__smokeNote = async () => {
  const { doc } = v.current.view.renderer.getContents()[0];
  const a = doc.querySelector('a[href="#n1"]');
  check(a, 'no note link on the page');
  const frame = doc.defaultView.frameElement.getBoundingClientRect();
  const r = a.getBoundingClientRect();
  window.__smokeClickAt(doc, r);
  const card = await waitFor(() => document.querySelector('.note-card'), 'the note card');
  const b = card.getBoundingClientRect();
  check(/書院在城北三十里/.test(card.textContent) && card.querySelector('.nc-go'), `the card says ${card.textContent}`);
  check(b.right <= r.left + frame.left || b.left >= r.right + frame.left, 'the card covers its reference');
  return card.textContent;
};
return await window.__smokeNote();
