// Traditional-Chinese conversion in the real page: the converter's modules are fetched only on
// first need, converts whole section documents and labels, and a failed load rejects so that
// a later call can try again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s;
before(async () => { s = await startSession(); });
after(() => s?.close());

const SCRIPT = /\/vendor\/opencc\/[^?]*\.js(\?.*)?$/;

/** Counts requests for the converter's modules made by a page, by address. */
function countScriptRequests(page) {
  const seen = { n: 0, urls: new Map() };
  page.on('request', r => {
    if (!SCRIPT.test(r.url())) return;
    seen.n++;
    seen.urls.set(r.url(), (seen.urls.get(r.url()) ?? 0) + 1);
  });
  return seen;
}

const CHAPTER = `<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" lang="zh-CN" xml:lang="zh-CN">
<head><title>第一章</title></head>
<body>
  <h1>第一章 软件</h1>
  <p>这个软件的鼠标和内存都很好。</p>
  <p>   </p>
  <pre>代码</pre>
  <p><ruby>汉<rt>han</rt></ruby>字</p>
</body>
</html>`;

test('the converter loads once on first need and converts documents and labels', async () => {
  const page = await s.newPage('');
  const requests = countScriptRequests(page);
  const result = await page.evaluate(async chapter => {
    const { loadConverter, convertDoc, conv } = await import('/reading/convert.js');
    const { settings } = await import('/reading/appearance.js');
    const out = {};
    out.loadedAtStart = performance.getEntriesByType('resource').some(e => e.name.includes('/vendor/opencc/'));
    settings.conv = 'twp';
    out.labelBeforeLoad = conv('软件');

    const [a, b] = await Promise.all([loadConverter(), loadConverter()]);
    const c = await loadConverter();
    out.sameConverter = a === b && b === c && typeof a === 'function';
    out.label = conv('软件');

    const doc = new DOMParser().parseFromString(chapter, 'application/xhtml+xml');
    const changed = [];
    const observer = new MutationObserver(list => { for (const m of list) changed.push(m.target.data); });
    observer.observe(doc.body, { characterData: true, subtree: true, childList: true });
    convertDoc(doc);
    for (const m of observer.takeRecords()) changed.push(m.target.data);
    observer.disconnect();
    out.whitespaceTouched = changed.some(t => !t.trim());
    out.text = doc.body.textContent.replace(/\s+/g, ' ').trim();
    out.lang = doc.documentElement.getAttribute('lang');
    out.xmlLang = doc.documentElement.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang');
    out.langMatches = doc.documentElement.matches(':lang(zh-Hant-TW)');

    settings.conv = 'none';
    out.labelOff = conv('软件');
    const untouched = new DOMParser().parseFromString(chapter, 'application/xhtml+xml');
    convertDoc(untouched);
    out.offText = untouched.body.textContent.replace(/\s+/g, ' ').trim();
    out.offLang = untouched.documentElement.getAttribute('lang');
    return out;
  }, CHAPTER);

  assert.equal(result.loadedAtStart, false, 'nothing fetched before the first need');
  assert.equal(result.labelBeforeLoad, '软件', 'labels stay as they are until the converter is built');
  assert.equal(result.sameConverter, true);
  assert.ok(requests.n > 2, 'the core, the index and the dictionaries are fetched');
  assert.deepEqual([...requests.urls].filter(([, n]) => n > 1), [], 'each module is fetched once');
  assert.equal(result.label, '軟體');
  assert.equal(result.text, '第一章 軟體 這個軟體的滑鼠和記憶體都很好。 程式碼 漢han字');
  assert.equal(result.lang, 'zh-Hant-TW');
  assert.equal(result.xmlLang, 'zh-Hant-TW', 'xml:lang, which outranks lang in XHTML, follows');
  assert.equal(result.langMatches, true);
  assert.equal(result.whitespaceTouched, false);
  assert.equal(result.labelOff, '软件', 'conversion switched off');
  assert.equal(result.offText, '第一章 软件 这个软件的鼠标和内存都很好。 代码 汉han字');
  assert.equal(result.offLang, 'zh-CN');
  assert.deepEqual(page.errors.filter(e => /opencc|convert/i.test(String(e))), []);
});

test('a converted non-Chinese document keeps its text, is tagged zh-Hant-TW and is then typeset', async () => {
  const page = await s.newPage('');
  const out = await page.evaluate(async () => {
    const { loadConverter, convertDoc } = await import('/reading/convert.js');
    const { typesetDoc } = await import('/reading/typeset.js');
    const { settings } = await import('/reading/appearance.js');
    settings.conv = 'twp';
    await loadConverter();
    const doc = new DOMParser().parseFromString('<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>t</title></head><body><p>Call me Ishmael... -- he said</p></body></html>', 'application/xhtml+xml');
    convertDoc(doc);
    const text = doc.body.textContent;
    typesetDoc(doc, { vertical: true, quotes: true });
    return { text, lang: doc.documentElement.getAttribute('lang'), marker: doc.documentElement.getAttribute('data-vm-typeset'), after: doc.body.textContent };
  });
  assert.equal(out.text, 'Call me Ishmael... -- he said');
  assert.equal(out.lang, 'zh-Hant-TW');
  assert.equal(out.marker, '1');
  assert.equal(out.after, 'Call me Ishmael…… —— he said');
});

test('a failed load of the converter rejects, keeps nothing and lets a later call try again', async () => {
  const page = await s.newPage('');
  await page.route(SCRIPT, route => route.abort());
  const failed = await page.evaluate(async () => {
    const { loadConverter, conv } = await import('/reading/convert.js');
    const { settings } = await import('/reading/appearance.js');
    settings.conv = 'twp';
    const message = await loadConverter().then(() => null, e => String(e?.message || e));
    return { message, label: conv('软件') };
  });
  assert.ok(failed.message, 'the load rejects');
  assert.equal(failed.label, '软件', 'labels stay unconverted');

  // Modules that load but are not the converter's (say, another file answered) also reject.
  await page.unroute(SCRIPT);
  await page.route(SCRIPT, route => route.fulfill({ status: 200, contentType: 'text/javascript', body: '/* not the converter */' }));
  const wrong = await page.evaluate(async () => {
    const { loadConverter } = await import('/reading/convert.js');
    return loadConverter().then(() => null, e => String(e?.message || e));
  });
  assert.ok(wrong, 'a script without the converter rejects');

  await page.unroute(SCRIPT);
  const retried = await page.evaluate(async () => {
    const { loadConverter, conv } = await import('/reading/convert.js');
    await loadConverter();
    return conv('软件');
  });
  assert.equal(retried, '軟體', 'a later call loads the converter');
});
