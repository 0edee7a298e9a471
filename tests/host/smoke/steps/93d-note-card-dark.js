// The note card in the night theme; afterwards the light theme comes back and the book closes
// for the steps after this one.
const v = window.__velmora;
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="night"]').click();
document.querySelector('#setBtn').click();
await sleep(600);
document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
await waitFor(() => !document.querySelector('.aid-card'), 'the card to close');
const text = await window.__smokeNote();
setTimeout(async () => {
  document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
  document.querySelector('#swatches button[data-value="xuan"]').click();
  await v.closeReader();
}, 1500);
return text;
