// The note card in the night theme; the card stays open for the picture and step 94a closes it.
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="night"]').click();
document.querySelector('#setBtn').click();
await sleep(600);
document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
await waitFor(() => !document.querySelector('.aid-card'), 'the card to close');
const text = await window.__smokeNote();
return text;
