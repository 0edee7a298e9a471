// 注音 mode in the night theme: the readings take the theme's ink like the text they stand by.
document.querySelector('#setBtn').click();
document.querySelector('#swatches button[data-value="night"]').click();
document.querySelector('#setBtn').click();
check(document.querySelector('#reader').dataset.theme === 'night', 'not the night theme');
const facts = await window.__smokeReadings();
const { doc } = window.__velmora.current.view.renderer.getContents()[0];
const reading = doc.querySelector('.vm-zy-layer > span');
const win = doc.defaultView;
check(win.getComputedStyle(reading).color === win.getComputedStyle(doc.body).color, `the readings are ${win.getComputedStyle(reading).color}, the text ${win.getComputedStyle(doc.body).color}`);
return facts;
