// 注音 mode in the real window, light paper: the same vertical page with a reading beside every
// Han character, set to the right of its character (the picture shows whether it is legible).
const v = window.__velmora;
document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
await waitFor(() => !document.querySelector('.aid-card'), 'the note card to close');
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="xuan"]').click();
document.querySelector('#segAid button[data-value="zhuyin"]').click();
document.querySelector('#setBtn').click();
const { drawnReadings } = await import(new URL('reading/reading-aid.js', document.baseURI).href);
window.__smokeReadings = async () => {
  const { doc } = await waitFor(() => {
    const c = v.current?.view?.renderer?.getContents()[0];
    return c && drawnReadings(c.doc).length ? c : null;
  }, 'readings on the page');
  await waitFor(() => v.current.view.lastLocation, 'the page with readings');
  await pictureReady(doc, () => drawnReadings(doc).slice(0, 20).map(r => r.el.getBoundingClientRect().left));
  // 銀 has its reading ㄧㄣˊ, drawn on its right in vertical writing
  const readings = drawnReadings(doc);
  const yin = readings.find(r => r.char === '銀');
  check(yin, 'no reading for 銀');
  check(yin.el.textContent.replace(/\s/g, '') === 'ㄧㄣˊ', `銀 reads ${yin.el.textContent}`);
  const base = doc.createRange();
  base.setStart(yin.text, yin.offset);
  base.setEnd(yin.text, yin.offset + 1);
  const b = base.getBoundingClientRect(), r = yin.el.getBoundingClientRect();
  check(r.left >= b.left + b.width / 2, `the reading ${r.left}–${r.right} is not right of 銀 ${b.left}–${b.right}`);
  return { readings: readings.length, yin: yin.el.textContent };
};
return await window.__smokeReadings();
