// A jump through the table of contents into the Kindle book's 1.1 MB section, in the real web
// view: 閒話集 (KF8, on the shelf since step 65) opens, goes back to its title page, and the
// contents panel's last chapter is clicked. The chapter's heading must be on screen on the page
// the jump lands on, and still once everything has settled. Then the book is closed and opened
// again: it reopens at the same text. The section is laid out a part at a time: one page back
// shows the end of the chapter before, numbered one less, and one page on the heading again.
// The picture shows the reopened page with the heading.
const v = window.__velmora;
await openFromShelf('閒話集');
const view = v.current.view;
await view.goTo(0);
await waitFor(() => view.lastLocation?.section?.current === 0, 'the title page', 60000);

document.getElementById('tocBtn').click();
const button = await waitFor(() => [...document.querySelectorAll('#toc button')]
  .find(b => b.textContent.startsWith('第十八章')), 'the last chapter in the table of contents');
const before = view.lastLocation;
const t0 = performance.now();
button.click();
await waitFor(() => view.lastLocation !== before && view.lastLocation.section?.current === 1, 'the landing of the jump', 120000);
const jumpMs = Math.round(performance.now() - t0);
const landed = view.lastLocation.cfi;
document.getElementById('tocBtn').click();

/** The heading of the last chapter, and whether it lies inside the page area on screen. */
const headingShown = () => {
  const doc = view.renderer.getContents()[0]?.doc;
  const heading = doc && [...doc.querySelectorAll('h1, h2, h3')].find(h => h.textContent.replace(/\s+/g, '').startsWith('第十八章'));
  if (!heading) return { found: false };
  const frame = doc.defaultView.frameElement.getBoundingClientRect();
  const area = view.getBoundingClientRect();
  const box = [...heading.getClientRects()].find(r => r.width > 0 && r.height > 0);
  const top = box.top + frame.top, bottom = box.bottom + frame.top;
  return {
    found: true,
    onScreen: top >= area.top && bottom <= area.bottom,
    inRange: view.lastLocation.range.intersectsNode(heading),
    family: doc.defaultView.getComputedStyle(heading).fontFamily,
    facesIn: doc.fonts.check(`16px ${doc.defaultView.getComputedStyle(heading).fontFamily}`, heading.textContent),
  };
};
const atLanding = headingShown();
check(atLanding.found, 'the last chapter has no heading in the section');
check(atLanding.onScreen && atLanding.inRange, `the heading is not on the page the jump landed on: ${JSON.stringify(atLanding)}`);
await view.renderer.getContents()[0].doc.fonts.ready;
await sleep(1500);
const settled = headingShown();
check(settled.onScreen && settled.inRange, `the heading left the page after the landing: ${landed} → ${view.lastLocation.cfi}`);

// closed and opened again from the shelf: the same place, the same text
const text = () => view.lastLocation.range?.toString().replace(/\s+/g, '').slice(0, 30);
const kept = { cfi: v.current.rec.cfi, text: text() };
const moved = kept.cfi !== landed;
await openFromShelf('閒話集');
const reopened = { cfi: v.current.rec.cfi, text: v.current.view.lastLocation.range?.toString().replace(/\s+/g, '').slice(0, 30) };
check(reopened.cfi === kept.cfi && reopened.text === kept.text, `reopened at ${JSON.stringify(reopened)}, left at ${JSON.stringify(kept)}`);

const again = v.current.view;
const renderer = again.renderer;
const parts = new Set([...renderer.getContents()[0].doc.querySelectorAll('[data-ink-part]')].map(e => e.getAttribute('data-ink-part'))).size;
const page = () => ({ number: renderer.pageNumber, foot: renderer.feet.at(-1).textContent, text: again.lastLocation.range?.toString().replace(/\s+/g, '').slice(0, 30) });
const turn = async key => {
  const before = again.lastLocation;
  document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  await waitFor(() => again.lastLocation !== before, `a turn with ${key}`, 60000);
  await sleep(600);
  return page();
};
const here = page();
const back = await turn('ArrowRight');
check(back.number === here.number - 1 && back.foot !== here.foot && back.text !== here.text, `one page back: ${JSON.stringify(back)} from ${JSON.stringify(here)}`);
const on = await turn('ArrowLeft');
check(on.number === here.number && on.foot === here.foot && on.text === here.text, `one page on again: ${JSON.stringify(on)}, left ${JSON.stringify(here)}`);
return { jumpMs, facesIn: atLanding.facesIn, moved, text: kept.text, parts, here, back };
