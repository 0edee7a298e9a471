// The built-in typefaces are cut into slices by Unicode range: the page fetches only the slices
// holding characters it shows, for the family the text is set in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s;
before(async () => { s = await startSession(); });
after(() => s?.close());

/** A page of text (the opening of 浮生六記), set in the Kai face below. */
const PAGE_TEXT = '余生乾隆癸未冬十一月二十有二日，正值太平盛世，且在衣冠之家，居蘇州滄浪亭畔，天之厚我，'
  + '可謂至矣。東坡云：「事如春夢了無痕」，苟不記之筆墨，未免有辜彼蒼之厚。因思《關雎》冠三百篇之首，'
  + '故列夫婦於首卷，餘以次遞及焉。所愧少年失學，稍識之無，不過記其實情實事而已。若必考訂其文法，'
  + '是責明於垢鑑矣。余幼聘金沙于氏，八齡而夭。娶陳氏。陳名芸，字淑珍，舅氏心餘先生女也。'
  + '生而穎慧，學語時，口授《琵琶行》，即能成誦。四齡失怙，母金氏，弟克昌，家徒壁立。';

/** The font slices the page has fetched so far, by file name (from its resource timing entries). */
function fetchedSlices(page) {
  return page.evaluate(() => performance.getEntriesByType('resource')
    .map(e => /\/fonts\/([^/]+\.woff2)$/.exec(new URL(e.name).pathname)?.[1]).filter(Boolean));
}

/** Waits until the page's fonts are ready and no resource has arrived for half a second. */
function settled(page) {
  return page.evaluate(async () => {
    const sleep = ms => new Promise(r => setTimeout(r, ms));
    let n = -1;
    for (let quiet = 0; quiet < 5; quiet = performance.getEntriesByType('resource').length === n ? quiet + 1 : 0) {
      n = performance.getEntriesByType('resource').length;
      await document.fonts.ready;
      await sleep(100);
    }
  });
}

/** In the page: the slices of fonts.css as { family, file, ranges: [[from, to]] }. */
async function sliceTable(page) {
  return page.evaluate(async () => {
    const css = await (await fetch('/fonts/fonts.css')).text();
    return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, b]) => ({
      family: /font-family:\s*"([^"]+)"/.exec(b)[1],
      file: /url\(([^)]+)\)/.exec(b)[1],
      ranges: /unicode-range:\s*([^;]+)/.exec(b)[1].split(',').map(r => {
        const [from, to] = r.trim().slice(2).split('-');
        return [parseInt(from, 16), parseInt(to ?? from, 16)];
      }),
    }));
  });
}

/** The slices of one family that hold any of the characters of a text. */
function slicesFor(table, family, text) {
  const points = new Set([...text].map(c => c.codePointAt(0)));
  return new Set(table.filter(sl => sl.family === family
    && [...points].some(p => sl.ranges.some(([a, b]) => p >= a && p <= b))).map(sl => sl.file));
}

/**
 * A page showing the start page's static markup alone (its one script left out), so that what is
 * on screen does not change under the test: written into a plain document of the origin that
 * showed no font, once everything it asks for has arrived.
 */
async function staticStartPage() {
  const page = await s.newPage('app.js');
  await page.evaluate(async () => {
    performance.setResourceTimingBufferSize(100000);
    const html = await (await fetch('/index.html')).text();
    performance.clearResourceTimings();
    document.open();
    document.write(html.replace(/<script\b[^>]*>[\s\S]*?<\/script>/gi, ''));
    document.close();
  });
  await settled(page);
  return page;
}

test('only the slices of the characters on screen are fetched', async t => {
  const page = await staticStartPage();
  await page.evaluate(() => document.fonts.ready);
  const table = await sliceTable(page);

  // The start page's markup: every slice fetched holds a character shown in an element whose stack
  // names that family.
  const shown = await page.evaluate(() => {
    const byFamily = { 'Velmora Kai': '', 'Velmora Serif': '' };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || !el.checkVisibility()) continue;
      const stack = getComputedStyle(el).fontFamily;
      for (const family of Object.keys(byFamily)) if (stack.includes(family)) byFamily[family] += n.data;
    }
    for (const el of document.querySelectorAll('input, textarea')) {
      if (!el.checkVisibility()) continue;
      const stack = getComputedStyle(el).fontFamily;
      for (const family of Object.keys(byFamily)) if (stack.includes(family)) byFamily[family] += el.value + el.placeholder;
    }
    return byFamily;
  });
  const allowed = new Set([...slicesFor(table, 'Velmora Kai', shown['Velmora Kai']), ...slicesFor(table, 'Velmora Serif', shown['Velmora Serif'])]);
  // A family in use may fetch its space slice: WebKit takes a face's metrics from the space.
  if (shown['Velmora Kai']) allowed.add('kai-400-space.woff2');
  if (shown['Velmora Serif']) allowed.add('serif-700-space.woff2');
  const requested = await fetchedSlices(page);
  const startSlices = new Set(requested);
  for (const name of startSlices) assert.ok(allowed.has(name), `${name} was fetched without a character on screen`);
  t.diagnostic(`start page: ${startSlices.size} of ${table.length} slices fetched`);

  // One page of text set in the Kai face: exactly the Kai slices holding its characters arrive.
  const before = requested.length;
  await page.evaluate(text => {
    const div = document.createElement('div');
    div.style.cssText = 'position:fixed;inset:0;z-index:99;background:#fff;font:20px/2 "Velmora Kai", serif;writing-mode:vertical-rl';
    div.textContent = text;
    document.body.append(div);
    return document.fonts.ready;
  }, PAGE_TEXT);
  await settled(page);
  const fetched = new Set((await fetchedSlices(page)).slice(before));
  const needed = slicesFor(table, 'Velmora Kai', PAGE_TEXT);
  for (const name of startSlices) needed.delete(name);
  // the face's space slice (its metrics) comes whenever the engine wants it
  fetched.delete('kai-400-space.woff2');
  needed.delete('kai-400-space.woff2');
  assert.deepEqual([...fetched].sort(), [...needed].sort());
  assert.ok([...fetched].every(n => n.startsWith('kai-400-')));
  t.diagnostic(`one page of ${[...PAGE_TEXT].length} characters in the Kai face: ${fetched.size} slices fetched`);

  const drawn = await page.evaluate(text => document.fonts.check('20px "Velmora Kai"', text), PAGE_TEXT);
  assert.equal(drawn, true, 'the faces for the page are loaded');
});

/** Simplified text: the serif's Traditional slices lack most of these characters. */
const SIMPLIFIED_TEXT = '这些话说给我们听：贵贱无常，题目难为，时来运转，还须静观其变。'
  + '书中自有黄金屋，读书的人当知轻重，为学之道贵在坚持，进退之间，乐在其中。';

/** In the page: sets a text in a family on a full-window layer; resolves when its faces are in. */
async function showIn(page, family, text) {
  await page.evaluate(([family, text]) => {
    const div = document.createElement('div');
    div.style.cssText = `position:fixed;inset:0;z-index:99;background:#fff;font:20px/2 "${family}", serif;writing-mode:vertical-rl`;
    div.textContent = text;
    document.body.append(div);
    // lay the text out, so that its faces start loading before the wait for them
    void div.offsetWidth;
    return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))).then(() => document.fonts.ready);
  }, [family, text]);
  await settled(page);
}

test('a Traditional page fetches no Simplified companion; a Simplified page fetches the ones it needs', async t => {
  const page = await staticStartPage();
  const table = await sliceTable(page);
  const companion = name => /-sc-\d+\.woff2$/.test(name);
  assert.ok(table.some(sl => companion(sl.file) && sl.family === 'Velmora Kai'));
  assert.ok(table.some(sl => companion(sl.file) && sl.family === 'Velmora Serif'));

  for (const family of ['Velmora Kai', 'Velmora Serif']) await showIn(page, family, PAGE_TEXT);
  const requested = await fetchedSlices(page);
  assert.deepEqual(requested.filter(companion), [], 'a Traditional page fetched Simplified slices');
  assert.ok(requested.some(n => n.startsWith('serif-700-')) && requested.some(n => n.startsWith('kai-400-')));

  for (const family of ['Velmora Kai', 'Velmora Serif']) {
    const before = (await fetchedSlices(page)).length;
    await showIn(page, family, SIMPLIFIED_TEXT);
    const fetched = [...new Set((await fetchedSlices(page)).slice(before).filter(companion))].sort();
    const needed = [...slicesFor(table, family, SIMPLIFIED_TEXT)].filter(companion).sort();
    assert.deepEqual(fetched, needed, family);
    // The companions arrived whole: each one fetched is a loaded face of the family.
    const loaded = await page.evaluate(([family, companions]) => {
      const key = range => JSON.stringify(range.split(',').map(r => {
        const [from, to] = r.trim().slice(2).split('-');
        return [parseInt(from, 16), parseInt(to ?? from, 16)];
      }));
      const files = new Map(companions.map(sl => [JSON.stringify(sl.ranges), sl.file]));
      return [...document.fonts]
        .filter(f => f.family.replace(/"/g, '') === family && f.status === 'loaded' && files.has(key(f.unicodeRange)))
        .map(f => files.get(key(f.unicodeRange))).sort();
    }, [family, table.filter(sl => sl.family === family && companion(sl.file))]);
    assert.deepEqual(loaded, needed, `${family}: companion faces loaded`);
    t.diagnostic(`${family}: a Simplified page fetched ${fetched.length} companion slices`);
  }
});
