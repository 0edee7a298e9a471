// Book search in Chromium and WebKitGTK with real layout: the view searches every section of a
// book through detached documents, folding Simplified and Traditional forms, full- and half-width
// forms and case; each hit is marked exactly on the shown page; hidden text is not searched; a
// new query stops the old one. Then the reader's search panel: Ctrl+F, results by chapter, next
// and previous, and closing the panel clears the marks.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s;
before(async () => { s = await startSession(); });
after(() => s?.close());

/** Page-side helpers, installed as `window.T`. */
async function installHelpers() {
  await import('/engine/view.js');
  const { loadFoldTables } = await import('/reading/fold.js');
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;width:1000px;height:700px;z-index:2147483647;background:#fff';
  document.body.append(host);
  const XHTML = 'application/xhtml+xml';
  const T = {
    tables: await loadFoldTables(),
    xhtml: (body, head = '') => `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="zh"><head><title>t</title>${head}</head><body>${body}</body></html>`,
    /** A book over XHTML strings, every section with a detached copy for searching. */
    book(docs) {
      const urls = [];
      return {
        sections: docs.map((src, i) => ({
          id: i, size: src.length,
          load: () => (urls[i] ??= URL.createObjectURL(new Blob([src], { type: XHTML }))),
          unload: () => { if (urls[i]) URL.revokeObjectURL(urls[i]); urls[i] = undefined; },
          createDocument: () => new DOMParser().parseFromString(src, XHTML),
        })),
        resolveHref: href => ({ index: Number.parseInt(href, 10) }),
      };
    },
    async mount(book) {
      T.view?.close();
      T.view?.remove();
      const view = document.createElement('ink-view');
      T.view = view;
      host.append(view);
      await view.open(book);
      view.renderer.setAttribute('flow', 'paginated');
      await view.init({});
      return view;
    },
    /** Every result of a search, in order. */
    async results(query) {
      const out = [];
      for await (const step of T.view.search({ query, tables: T.tables })) if ('results' in step) out.push(...step.results);
      return out;
    },
    /** The marks of the shown section: every hit's text, and the chosen one's boundaries. */
    marks() {
      const doc = T.view.renderer.getContents()[0]?.doc;
      const reg = doc?.defaultView.CSS.highlights;
      const all = [...(reg?.get('ink-search') ?? [])].map(r => r.toString());
      const cur = [...(reg?.get('ink-search-current') ?? [])][0];
      return {
        all,
        current: cur && { start: cur.startContainer.data, startOffset: cur.startOffset, end: cur.endContainer.data, endOffset: cur.endOffset },
      };
    },
  };
  window.T = T;
}

describe('the view searches the whole book', () => {
  let page;
  before(async () => {
    page = await s.newPage('index.html');
    await page.evaluate(installHelpers);
  });

  test('hits are found across scripts, widths and element edges and marked exactly', async () => {
    const cases = [
      { name: 'Taiwanese Traditional query in Simplified text', body: '<p>他说这个软件很好用。</p>', query: '軟體',
        match: '软件', current: { start: '他说这个软件很好用。', startOffset: 4, end: '他说这个软件很好用。', endOffset: 6 } },
      { name: 'Simplified query in Traditional text', body: '<p>這套軟體很好用。</p>', query: '软件',
        match: '軟體', current: { start: '這套軟體很好用。', startOffset: 2, end: '這套軟體很好用。', endOffset: 4 } },
      { name: 'half-width query, full-width text', body: '<p>代號ＡＢＣ到了。</p>', query: 'abc',
        match: 'ＡＢＣ', current: { start: '代號ＡＢＣ到了。', startOffset: 2, end: '代號ＡＢＣ到了。', endOffset: 5 } },
      { name: 'a hit across an emphasis element', body: '<p>這套軟<em>體</em>很好。</p>', query: '软件',
        match: '軟體', current: { start: '這套軟', startOffset: 2, end: '體', endOffset: 1 } },
      { name: 'a hit across ruby, its annotations left out', body: '<p>讀<ruby>軟<rt>ㄖㄨㄢˇ</rt>體<rt>ㄊㄧˇ</rt></ruby>書</p>', query: '軟體',
        match: '軟體', current: { start: '軟', startOffset: 0, end: '體', endOffset: 1 } },
    ];
    for (const c of cases) {
      const got = await page.evaluate(async ({ body, query }) => {
        await T.mount(T.book([T.xhtml('<p>前言</p>'), T.xhtml(body)]));
        const results = await T.results(query);
        await T.view.goToSearchResult(results[0]);
        return { count: results.length, index: results[0]?.index, match: results[0]?.excerpt.match, marks: T.marks() };
      }, c);
      assert.deepEqual(got, { count: 1, index: 1, match: c.match, marks: { all: [], current: c.current } }, c.name);
    }
    assert.deepEqual(page.errors, []);
  });

  test('text the book hides is not searched', async () => {
    const head = '<style>aside.note { display: none; } .plain { color: gray; }</style>';
    const body = `<p>正文一：軟體</p>
      <aside class="note" epub:type="footnote"><p>註解裡的軟體</p></aside>
      <p hidden="">隱藏的軟體</p>
      <div style="color: red; display: none"><p>不顯示的軟體</p></div>
      <script>var s = "軟體";</script>
      <p class="plain">正文二：軟體</p>`;
    const got = await page.evaluate(async ({ head, body }) => {
      await T.mount(T.book([T.xhtml(body, head)]));
      const results = await T.results('軟體');
      await T.view.goToSearchResult(results[1]);
      return { excerpts: results.map(r => r.excerpt.pre + r.excerpt.match), marks: T.marks().all };
    }, { head, body });
    assert.deepEqual(got, { excerpts: ['正文一：軟體', '正文二：軟體'], marks: ['軟體'] });
  });

  test('a document without a body: its head is left out and CDATA text is found', async () => {
    const got = await page.evaluate(async () => {
      const bodyless = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>標題裡的軟體</title><style>p { color: gray; }</style></head>
<div><p>前文<![CDATA[軟體]]>後文</p><p>再一個軟體。</p></div></html>`;
      await T.mount(T.book([T.xhtml('<p>前言</p>'), bodyless]));
      return (await T.results('軟體')).map(r => ({ index: r.index, ...r.excerpt }));
    });
    assert.deepEqual(got, [
      { index: 1, pre: '前文', match: '軟體', post: '後文' },
      { index: 1, pre: '再一個', match: '軟體', post: '。' },
    ]);
  });

  test('a new query stops the old one, and clearing removes the marks', async () => {
    const got = await page.evaluate(async () => {
      const docs = Array.from({ length: 40 }, (_, i) => T.xhtml(`<p>第${i + 1}節：天地玄黃，軟體${i}。</p>`));
      await T.mount(T.book(docs));
      const old = T.view.search({ query: '軟體', tables: T.tables });
      let first;
      do first = await old.next(); while (!('results' in first.value));
      const fresh = T.view.search({ query: '玄黃', tables: T.tables });
      const oldAfter = [];
      for await (const step of old) oldAfter.push(step);
      const results = [];
      for await (const step of fresh) if ('results' in step) results.push(...step.results);
      await T.view.goToSearchResult(results[0]);
      const marked = T.marks();
      T.view.clearSearch();
      return { first: first.value.index, oldAfter: oldAfter.length, count: results.length, matches: new Set(results.map(r => r.excerpt.match)).size, marked: marked.current.start.slice(marked.current.startOffset, marked.current.endOffset), cleared: T.marks() };
    });
    assert.deepEqual(got, { first: 0, oldAfter: 0, count: 40, matches: 1, marked: '玄黃', cleared: { all: [], current: undefined } });
  });
});

describe('the reader\'s search panel', () => {
  /** A Simplified novel of five chapters; the word 软件 only in the third and fifth. */
  function novel() {
    const lines = ['搜索测试', ''];
    for (let c = 1; c <= 5; c++) {
      lines.push(`第${c}章　春水`, '');
      for (let p = 0; p < 30; p++) {
        const word = (c === 3 && p === 12) || (c === 5 && p === 2) ? '他们写了一个软件。' : '';
        lines.push(`　　春水碧于天，画船听雨眠。${word}垆边人似月，皓腕凝霜雪。（${c}-${p + 1}）`);
      }
    }
    return lines.join('\n');
  }

  const panelState = page => page.evaluate(() => {
    const doc = window.__velmora.current.view.renderer.getContents()[0]?.doc;
    const reg = doc?.defaultView.CSS.highlights;
    return {
      shown: !document.querySelector('#searchPanel').hidden,
      count: document.querySelector('#searchCount').textContent,
      chapters: [...document.querySelectorAll('#searchResults .search-chapter')].map(e => e.textContent),
      hits: [...document.querySelectorAll('#searchResults .search-hit')].map(e => e.textContent),
      current: [...(reg?.get('ink-search-current') ?? [])].map(r => r.toString()),
      marks: (reg?.get('ink-search')?.size ?? 0) + (reg?.get('ink-search-current')?.size ?? 0),
      chapter: window.__velmora.current.rec.chapter,
    };
  });

  for (const conv of ['none', 'twp']) {
    test(`Ctrl+F finds a Traditional query in a Simplified book, conversion ${conv}`, async () => {
      const page = await s.newPage('');
      await page.waitForFunction(() => window.__velmora);
      const id = await page.evaluate(async ({ text, conv }) => {
        window.__velmora.settings.conv = conv;
        await window.__velmora.importFiles([new File([text], '搜索测试.txt', { type: 'text/plain' })]);
        return document.querySelector('#grid [data-open]').getAttribute('data-open');
      }, { text: novel(), conv });
      await page.evaluate(id => window.__velmora.openReader(id), id);
      await page.waitForFunction(() => window.__velmora.current?.rec.lastReadAt > 0);

      await page.keyboard.press('Control+f');
      await page.waitForFunction(() => document.activeElement?.id === 'searchQ');
      await page.evaluate(() => {
        const q = document.querySelector('#searchQ');
        q.value = '軟體';
        q.dispatchEvent(new InputEvent('input', { bubbles: true }));
      });
      await page.waitForFunction(() => document.querySelector('#searchCount').textContent === '共 2 筆');
      const found = await panelState(page);
      const word = conv === 'twp' ? '軟體' : '软件';
      assert.deepEqual(found.chapters, ['第3章　春水', '第5章　春水']);
      assert.equal(found.hits.length, 2);
      assert.ok(found.hits.every(h => h.includes(word)), found.hits.join(' | '));

      // Enter goes to the first hit, then the next; the chosen one is marked on the page
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('#searchCount').textContent === '1 / 2');
      await page.waitForFunction(w => window.__velmora.current.rec.chapter?.startsWith('第3章')
        && window.__velmora.current.view.renderer.getContents()[0]?.doc.defaultView.CSS.highlights.get('ink-search-current')?.size === 1, word);
      let now = await panelState(page);
      assert.deepEqual(now.current, [word]);
      await page.click('#searchNext');
      await page.waitForFunction(() => window.__velmora.current.rec.chapter?.startsWith('第5章'));
      await page.waitForFunction(() => window.__velmora.current.view.renderer.getContents()[0]?.doc.defaultView.CSS.highlights.get('ink-search-current')?.size === 1);
      now = await panelState(page);
      assert.deepEqual({ count: now.count, current: now.current }, { count: '2 / 2', current: [word] });
      await page.click('#searchPrev');
      await page.waitForFunction(() => window.__velmora.current.rec.chapter?.startsWith('第3章'));

      // closing the panel (its button) clears the marks; Ctrl+F inside the page opens it again
      await page.click('#searchBtn');
      now = await panelState(page);
      assert.deepEqual({ shown: now.shown, marks: now.marks }, { shown: false, marks: 0 });
      await page.evaluate(() => {
        const doc = window.__velmora.current.view.renderer.getContents()[0].doc;
        doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true, cancelable: true }));
      });
      await page.waitForFunction(() => document.querySelector('#searchCount').textContent === '共 2 筆');
      assert.equal((await panelState(page)).shown, true);
      assert.deepEqual(page.errors, []);
    });
  }
});
