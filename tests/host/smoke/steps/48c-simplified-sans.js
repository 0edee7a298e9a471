// The Simplified chapter of step 48a in the sans choice: no built-in face; the stack ends in the
// system's sans-serif, which must draw Simplified and Traditional characters in one CJK face.
document.querySelector('#segFont [data-value="hei"]').click();
check(window.__velmora.settings.font === 'hei', `font setting ${window.__velmora.settings.font}`);
await sleep(800);
const doc = window.__velmora.current.view.renderer.getContents()[0].doc;
return doc.defaultView.getComputedStyle(doc.querySelector('p')).fontFamily;
