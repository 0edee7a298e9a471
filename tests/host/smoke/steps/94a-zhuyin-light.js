// 注音 mode in the real window, light paper: the same vertical page with a reading beside every
// Han character, set to the right of its character (the picture shows whether it is legible).
const v = window.__velmora;
document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
await waitFor(() => !document.querySelector('.aid-card'), 'the note card to close');
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="xuan"]').click();
document.querySelector('#segAid button[data-value="zhuyin"]').click();
document.querySelector('#setBtn').click();
window.__smokeReadings = async () => {
  const { doc } = await waitFor(() => {
    const c = v.current?.view?.renderer?.getContents()[0];
    return c?.doc.querySelector('ruby rt') ? c : null;
  }, 'readings on the page');
  await waitFor(() => v.current.view.lastLocation, 'the page with readings');
  await pictureReady(doc, () => [...doc.querySelectorAll('rt')].slice(0, 20).map(rt => rt.getBoundingClientRect().left));
  // 銀 has its reading ㄧㄣˊ (the rt after it in its run's ruby), on its right in vertical writing
  const rubies = [...doc.querySelectorAll('ruby')];
  const yin = rubies.flatMap(r => [...r.childNodes]).find(n => n.nodeType === 3 && n.data === '銀');
  check(yin, 'no ruby for 銀');
  const rt = yin.nextSibling;
  check(rt?.localName === 'rt' && rt.textContent.replace(/\s/g, '') === 'ㄧㄣˊ', `銀 reads ${rt?.textContent}`);
  const base = doc.createRange();
  base.selectNodeContents(yin);
  const b = base.getBoundingClientRect(), r = rt.getBoundingClientRect();
  check(r.left >= b.right - 1, `the reading ${r.left}–${r.right} is not right of 銀 ${b.left}–${b.right}`);
  return { rubies: rubies.length, readings: doc.querySelectorAll('rt').length, yin: rt.textContent };
};
return await window.__smokeReadings();
