// The paginator in the real web view: at 1200 × 760 with the reader's attributes, the column
// layout matches the Chromium one (1104 × 624 text area, 96 px gap and two 456 px columns
// horizontally, one column of 569 px vertically); turning forward through a two-section book
// visits every text page once, in horizontal left-to-right, horizontal right-to-left and
// vertical writing; destroying it mid-animation leaves no error behind.
const errors = [];
const onError = e => errors.push(String(e.message ?? e.reason ?? e));
addEventListener('error', onError);
addEventListener('unhandledrejection', onError);
await import('/engine/paginator.js');

const text = '天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰致雨露結為霜金生麗水玉出崑岡';
const xhtml = (n, { css = '', root = '' } = {}) => '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
  + `<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-Hant" ${root}><head><title>t</title><style>body{margin:0} p{margin:0} ${css}</style></head><body>`
  + Array.from({ length: n }, (_, i) => `<p>${i}${text}${text}</p>`).join('') + '</body></html>';
const book = (docs, dir) => {
  const urls = docs.map(() => null);
  return {
    dir, resolveHref: h => ({ index: Number(h) }),
    sections: docs.map((doc, i) => ({
      id: i,
      load: () => (urls[i] ??= URL.createObjectURL(new Blob([doc], { type: 'application/xhtml+xml' }))),
      unload: () => { URL.revokeObjectURL(urls[i]); urls[i] = null; },
    })),
  };
};
const host = document.createElement('div');
host.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:760px;z-index:2147483647;background:#fff';
document.body.append(host);
const make = b => {
  host.replaceChildren();
  const el = document.createElement('ink-paginator');
  for (const [k, v] of Object.entries({ flow: 'paginated', margin: '68px', gap: '8%', 'max-inline-size': '760px', 'max-column-count': '2' }))
    el.setAttribute(k, v);
  el.open(b);
  host.append(el);
  return el;
};

const results = {};
try {
  for (const [mode, opts, dir] of [
    ['horizontal', {}, 'ltr'],
    ['horizontal rtl', { root: 'dir="rtl"' }, 'rtl'],
    ['vertical', { css: 'html{writing-mode:vertical-rl;-webkit-writing-mode:vertical-rl}' }, 'rtl'],
  ]) {
    const el = make(book([xhtml(40, opts), xhtml(10, opts)], dir));
    const reports = [];
    el.addEventListener('relocate', e => reports.push(e.detail));
    await el.next();
    const doc = el.getContents()[0].doc;
    const cs = doc.defaultView.getComputedStyle(doc.documentElement);
    const vertical = mode === 'vertical';
    check(el.size === (vertical ? 624 : 1104), `${mode}: page size ${el.size}`);
    check(Math.abs(parseFloat(cs.columnGap) - (vertical ? 54.26 : 96)) < 0.01, `${mode}: gap ${cs.columnGap}`);
    check(cs.columnWidth === (vertical ? '569px' : '456px'), `${mode}: column width ${cs.columnWidth}`);
    check(el.heads.length === 2, `${mode}: ${el.heads.length} head cells`);
    const visited = [`${reports.at(-1).index}:${el.page}`];
    const pagesOf = { [reports.at(-1).index]: el.pages - 2 };
    for (let guard = 0; !el.atEnd && guard < 50; guard++) {
      await el.next();
      const index = reports.at(-1).index;
      pagesOf[index] = el.pages - 2;
      visited.push(`${index}:${el.page}`);
      check(reports.at(-1).range.toString().length > 0, `${mode}: empty visible range on ${index}:${el.page}`);
    }
    const expected = [];
    for (const i of [0, 1]) for (let p = 1; p <= pagesOf[i]; p++) expected.push(`${i}:${p}`);
    check(visited.join() === expected.join(), `${mode}: visited ${visited} expected ${expected}`);
    check(pagesOf[0] >= 2, `${mode}: section 0 has ${pagesOf[0]} pages`);
    results[mode] = visited.length;
    // A portrait host: one column horizontally, two stacked columns vertically.
    host.style.width = '900px';
    host.style.height = '1400px';
    await new Promise(r => setTimeout(r, 300));
    const portrait = doc.defaultView ? doc : el.getContents()[0].doc;
    const pcs = portrait.defaultView.getComputedStyle(portrait.documentElement);
    const columns = Math.round(el.size / (parseFloat(pcs.columnWidth) + parseFloat(pcs.columnGap)));
    check(columns === (vertical ? 2 : 1), `${mode}: ${columns} columns in a portrait host`);
    host.style.width = '1200px';
    host.style.height = '760px';
    await new Promise(r => setTimeout(r, 300));
  }
  // Destroyed during an animated turn.
  const el = make(book([xhtml(40), xhtml(5)], 'ltr'));
  el.setAttribute('animated', '');
  await el.next();
  const turning = el.next();
  await new Promise(r => setTimeout(r, 60));
  el.destroy();
  el.remove();
  await turning;
  await new Promise(r => setTimeout(r, 400));
  check(errors.length === 0, `errors: ${errors.join('; ')}`);
  return results;
} finally {
  removeEventListener('error', onError);
  removeEventListener('unhandledrejection', onError);
  host.remove();
}
