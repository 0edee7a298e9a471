// Helpers in scope for every smoke step (tests/host/smoke/steps/*.js). A step is the body of an
// async function run in the desktop window's page; it fails by throwing. The window's picture is
// taken once a step has returned, so a step leaves what it shows open and the next one tidies up
// (openFromShelf closes an open book): a timer set to close things after the picture would fire
// in the middle of the next step, in whatever book that one has opened by then.

/** Polls `probe` until it returns a truthy value; throws `what` after `ms` milliseconds. */
const waitFor = async (probe, what = 'condition', ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise(r => setTimeout(r, 50));
  }
};

/** Throws with `message` unless `cond` holds. */
const check = (cond, message) => { if (!cond) throw new Error(message); };

/** Waits `ms` milliseconds. */
const sleep = ms => new Promise(r => setTimeout(r, ms));

/**
 * Opens the shelf card of the book titled `title` in the reader (closing a book still open) and
 * waits for its first page.
 */
const openFromShelf = async title => {
  const v = window.__velmora;
  if (v.current) await v.closeReader();
  const card = await waitFor(() => [...document.querySelectorAll('#grid [data-open]')]
    .find(el => el.getAttribute('aria-label') === `打開 ${title}`), `the card of ${title}`);
  card.click();
  await waitFor(() => v.current?.rec.title === title && v.current.view.lastLocation, `the first page of ${title}`);
  await sleep(600);
};

/**
 * Turns the open book's pages with the reader key `key` until `sections` sections past the first
 * have been entered (or the book ends), checking at every turn what a reader sees: a text page
 * (never a blank one), text not shown before (within a section each page starts after the last),
 * sections visited in order, every text page of each section in turn, and a progress that only
 * grows. Returns the visits.
 */
const walkPages = async (key, sections = 2) => {
  const v = window.__velmora;
  const renderer = () => v.current.view.renderer;
  const visit = () => {
    const loc = v.current.view.lastLocation;
    const r = renderer();
    return { index: r.getContents()[0]?.index, page: r.page, pages: r.pages, size: r.size,
      fraction: loc.fraction, range: loc.range, text: loc.range?.toString().trim().length ?? 0 };
  };
  const visits = [visit()];
  const first = visits[0].index;
  for (let guard = 0; guard < 300; guard++) {
    const before = v.current.view.lastLocation;
    if (renderer().atEnd) break;
    document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    await waitFor(() => v.current.view.lastLocation !== before, `page turn ${guard + 1}`);
    await sleep(450);  // the turn's animation and pause
    const prev = visits.at(-1), cur = visit();
    const at = `${cur.index}:${cur.page}`;
    check(cur.page >= 1 && cur.page <= cur.pages - 2, `blank page ${at} of ${cur.pages}`);
    check(cur.text > 0, `no text on page ${at}`);
    check(cur.fraction >= prev.fraction, `progress went back from ${prev.fraction} to ${cur.fraction} at ${at}`);
    if (cur.index === prev.index) {
      check(cur.page === prev.page + 1, `page ${prev.index}:${prev.page} was followed by ${at}`);
      check(cur.range.compareBoundaryPoints(Range.START_TO_START, prev.range) > 0, `page ${at} does not start after the page before`);
    } else {
      check(prev.page === prev.pages - 2, `left section ${prev.index} on page ${prev.page} of ${prev.pages - 2}`);
      check(cur.index > prev.index && cur.page === 1, `entered ${at} after ${prev.index}:${prev.page}`);
    }
    visits.push(cur);
    if (cur.index >= first + sections) break;
  }
  return visits.map(({ range, ...rest }) => rest);
};

/**
 * Where the open book's running heads and page numbers are drawn: the text of the head and foot
 * cells, their boxes, and the text area's box.
 */
const marginals = () => {
  const r = window.__velmora.current.view.renderer;
  const box = el => { const b = el.getBoundingClientRect(); return { left: Math.round(b.left), right: Math.round(b.right), top: Math.round(b.top), bottom: Math.round(b.bottom) }; };
  const frame = r.getContents()[0].doc.defaultView.frameElement;
  return {
    heads: r.heads.map(h => ({ text: h.textContent, box: box(h), visible: getComputedStyle(h).visibility === 'visible' && box(h).bottom > box(h).top })),
    feet: r.feet.map(f => ({ text: f.textContent, box: box(f) })),
    text: box(frame.parentElement.parentElement),
  };
};

/**
 * The shown page of the open book, for a check of its picture (tests/host/smoke/ink-check.mjs):
 * each character's box in window pixels, in reading order, with the font size, the face's own
 * space (px) and how far the engine paints upright glyphs from their boxes (em). Waits until the
 * faces have loaded and two measurements agree.
 */
const mixedPage = async () => {
  const { TEXT_ENGINE } = await import('/reading/typeset.js');
  const measure = () => {
    const doc = window.__velmora.current.view.renderer.getContents()[0].doc;
    const frame = doc.defaultView.frameElement.getBoundingClientRect();
    const area = doc.defaultView.frameElement.parentElement.parentElement.getBoundingClientRect();
    const boxes = [];
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < n.length; i++) {
        const range = doc.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        const r = range.getClientRects()[0];
        if (!r) continue;
        const box = { ch: n.data[i], x: r.left + frame.left, y: r.top + frame.top, w: r.width, h: r.height };
        if (box.x >= area.left && box.x + box.w <= area.right && box.y >= area.top && box.y + box.h <= area.bottom) boxes.push(box);
      }
    }
    const p = doc.querySelector('p');
    const style = doc.defaultView.getComputedStyle(p);
    const probe = p.cloneNode(false);
    probe.style.cssText = 'position: absolute; visibility: hidden; text-indent: 0; white-space: pre';
    const span = probe.appendChild(doc.createElement('span'));
    doc.body.append(probe);
    span.textContent = 'n n';
    const spaced = span.getBoundingClientRect().height;
    span.textContent = 'nn';
    const space = spaced - span.getBoundingClientRect().height;
    probe.remove();
    return { em: parseFloat(style.fontSize), space, shift: TEXT_ENGINE.uprightShift, face: style.fontFamily, boxes };
  };
  await window.__velmora.current.view.renderer.getContents()[0].doc.fonts.ready;
  let last = '';
  for (let i = 0; i < 40; i++) {
    await sleep(400);
    const now = JSON.stringify(measure());
    if (now === last) return JSON.parse(now);
    last = now;
  }
  throw new Error('the page kept moving');
};

/**
 * Waits until the faces `doc` is loading are in and `look()` answers the same twice in a row, so
 * that the picture taken after the step shows the text drawn where it stays (faces load
 * invisibly: text whose face is still coming is not painted).
 */
const pictureReady = async (doc, look) => {
  let last = '';
  for (let i = 0; i < 40; i++) {
    await doc.fonts.ready;
    await sleep(300);
    const now = JSON.stringify([doc.fonts.status, look()]);
    if (now === last && doc.fonts.status === 'loaded') return;
    last = now;
  }
  throw new Error('the page kept moving');
};

/**
 * Closes the open book, takes it off the shelf and puts the song face back, so that later steps
 * find the shelf and settings as they were; answers the book's id.
 */
const closeAndRemove = async () => {
  const v = window.__velmora;
  const id = v.current.rec.id;
  document.querySelector('#segFont [data-value="song"]').click();
  await v.closeReader();
  const { removeBook } = await import('/library/library.js');
  await removeBook(id);
  check(!document.querySelector(`#grid [data-open="${id}"]`), 'the card is still on the shelf');
  return id;
};
