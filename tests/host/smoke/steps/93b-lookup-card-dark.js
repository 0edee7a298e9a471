// The look-up card in the night theme.
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="night"]').click();
document.querySelector('#setBtn').click();
check(document.querySelector('#reader').dataset.theme === 'night', 'not the night theme');
await sleep(600);
document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
await waitFor(() => !document.querySelector('.aid-card'), 'the card to close');
const text = await window.__smokeLookUp();
check(getComputedStyle(document.querySelector('.lookup-card')).backgroundColor !== 'rgb(244, 243, 238)', 'the card kept the light paper');
return text;
