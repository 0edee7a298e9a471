// The typesetter on real documents in Chromium and WebKitGTK: XHTML and HTML section documents are
// parsed, typeset, and their bodies compared with the expected markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';

let s, page;
before(async () => {
  s = await startSession();
  page = await s.newPage('');
  await page.evaluate(async () => {
    const m = await import('/reading/typeset.js');
    /**
     * Parses a section document, typesets it and returns its body markup and root marker.
     * `head` goes into the head, `root` is extra markup on the root element.
     */
    window.typesetCase = (body, options = {}, { root = 'lang="zh-Hant"', type = 'application/xhtml+xml' } = {}) => {
      const src = type === 'text/html'
        ? `<!DOCTYPE html><html ${root}><head><title>t</title></head><body>${body}</body></html>`
        : `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" ${root}><head><title>t</title></head><body>${body}</body></html>`;
      const doc = new DOMParser().parseFromString(src, type);
      m.typesetDoc(doc, options);
      // the XML serializer repeats the XHTML namespace on every top-level child
      const out = doc.body.innerHTML.replaceAll(' xmlns="http://www.w3.org/1999/xhtml"', '');
      return { body: out, marker: doc.documentElement.getAttribute('data-vm-typeset') };
    };
  });
});
after(() => s?.close());

/** Runs a table of [input body, expected body] through typesetDoc with the given options. */
async function check(cases, options = {}, doc = {}) {
  for (const [input, expected] of cases) {
    const out = await page.evaluate(([b, o, d]) => window.typesetCase(b, o, d), [input, options, doc]);
    assert.equal(out.body, expected, `${input} with ${JSON.stringify(options)}`);
  }
}

const p = t => `<p>${t}</p>`;
const cell = t => `<span class="vm-tcy">${t}</span>`;

test('punctuation next to Chinese becomes full-width', async () => {
  await check([
    [p('他說:你好'), p('他說：你好')],
    [p('價格:100元'), p('價格:100元')],
    [p('中文,English'), p('中文，English')],
    [p('好 , 嗎;對 ?'), p('好， 嗎；對？')],
    [p('他說.'), p('他說。')],
    [p('他說. 然後'), p('他說。 然後')],
    [p('中.中'), p('中。中')],
    [p('3.14'), p('3.14')],
    [p('中.a'), p('中.a')],
    [p('(中文)'), p('（中文）')],
    [p('(abc)'), p('(abc)')],
    [p('（abc)'), p('（abc）')],
    [p('（這是 (a) b)'), p('（這是 (a) b)')],
  ], { vertical: false });
});

test('ellipses and dashes become two-cell forms, also in Latin text', async () => {
  await check([
    [p('等等...'), p('等等……')],
    [p('好…'), p('好……')],
    [p('好………'), p('好……')],
    [p('好。。。'), p('好……')],
    [p('好——————'), p('好——')],
    [p('好---'), p('好——-')],
    [p('好－－'), p('好——')],
    [p('好－或-'), p('好－或-')],
    [p('中文 wait... a--b'), p('中文 wait…… a——b')],
  ], { vertical: false });
});

test('quotes become corner brackets only with the quotes option', async () => {
  const quoted = [
    [p('“你好”'), p('「你好」')],
    [p('‘你好’'), p('『你好』')],
    [p('"你好"'), p('「你好」')],
    [p('"hello"'), p('"hello"')],
    [p('中文 don’t'), p('中文 don』t')],
    [p('他說"好,走"吧'), p('他說「好，走」吧')],
  ];
  await check(quoted, { vertical: false });
  await check(quoted, { vertical: false, quotes: true });
  await check([
    [p('“你好”'), p('“你好”')],
    [p('"你好"'), p('"你好"')],
    [p('“他說:你好”'), p('“他說：你好”')],
  ], { vertical: false, quotes: false });
});

test('vertical mode writes years in Chinese digits and makes upright cells', async () => {
  await check([
    [p('1998年'), p('一九九八年')],
    [p('500年'), p('五〇〇年')],
    [p('在2024 年'), p('在二〇二四 年')],
    [p('1990年代'), p('一九九〇年代')],
    [p('A1998年'), p('A1998年')],
    [p('12345年'), p('12345年')],
    [p('98年'), p(`${cell('98')}年`)],
    [p('第3章'), p(`第${cell('3')}章`)],
    [p('第123章'), p('第123章')],
    [p('50%'), p('50%')],
    [p('漲了50％'), p('漲了50％')],
    [p('3.5公斤'), p('3.5公斤')],
    [p('1,2人'), p('1,2人')],
    [p('真的!?'), p(`真的${cell('!?')}`)],
    [p('真的！？'), p(`真的${cell('!?')}`)],
    [p('好!!!'), p(`好${cell('!!')}!`)],
    [p('第3與第12回'), p(`第${cell('3')}與第${cell('12')}回`)],
  ]);
});

test('an upright cell needs a CJK character within three characters in the same text node', async () => {
  await check([
    [p('abc 12 def'), p('abc 12 def')],
    [p('abc 12 中'), p(`abc ${cell('12')} 中`)],
    [p('中a 12'), p(`中a ${cell('12')}`)],
    [p('中abc 12'), p('中abc 12')],
    [p('12 ab中'), p('12 ab中')],
    [p('中ab12'), p('中ab12')],
    [p('12 a中'), p(`${cell('12')} a中`)],
    [p('第<b>3</b>章'), p('第<b>3</b>章')],
  ]);
});

const side = t => `<span class="vm-side" data-ink-wrapper="">${t}</span>`;

test('with sideways, vertical mode wraps the runs drawn sideways; the text stays as it was', async () => {
  await check([
    [p('按下Ctrl-D離開'), p(`按下${side('Ctrl-D')}離開`)],
    [p('關閉X Window System（X11）之後'), p(`關閉${side('X Window System')}（${side('X11')}）之後`)],
    [p('張三（Zhang San）說'), p(`張三（${side('Zhang San')}）說`)],
    [p('用Python 3.12寫，iPhone 15放'), p(`用${side('Python 3.12')}寫，${side('iPhone')} ${cell('15')}放`)],
    [p('標價NT$29,900。'), p(`標價${side('NT$29,900')}。`)],
    [p('前往https://example.org/books查看'), p(`前往${side('https://example.org/books')}查看`)],
    [p('UNESCO 與 WHO'), p(`${side('UNESCO')} 與 ${side('WHO')}`)],
    [p('他說——然後'), p(`他說${side('——')}然後`)],
    [p('Café與Αθήνα、Москва'), p(`${side('Café')}與${side('Αθήνα')}、${side('Москва')}`)],
    [p('第3章……完'), p(`第${cell('3')}章……完`)],
    [p('<em>Linux</em>好'), p(`<em>${side('Linux')}</em>好`)],
    [p('<code>a b</code>中文'), p('<code>a b</code>中文')],
  ], { sideways: true });
  await check([[p('按下Ctrl-D離開'), p('按下Ctrl-D離開')]], { sideways: true, vertical: false });
});

test('horizontal mode leaves years and upright groups alone', async () => {
  await check([
    [p('1998年'), p('1998年')],
    [p('第3章'), p('第3章')],
    [p('真的!?'), p('真的！?')],
    [p('　　他說:你好'), p('他說：你好')],
  ], { vertical: false });
});

test('text inside skipped elements is never changed', async () => {
  const text = '他說:你好,1998年第3章';
  const tags = ['code', 'pre', 'kbd', 'samp', 'tt', 'var', 'textarea', 'ruby', 'script', 'style'];
  await check(tags.map(t => [`<${t}>${text}</${t}>`, `<${t}>${text}</${t}>`]));
  await check([
    [`<pre><b>${text}</b></pre>`, `<pre><b>${text}</b></pre>`],
    [`<ruby>漢<rp>(</rp><rt>${text}</rt><rp>)</rp></ruby>`, `<ruby>漢<rp>(</rp><rt>${text}</rt><rp>)</rp></ruby>`],
    [`<CODE>${text}</CODE>`, `<CODE>${text}</CODE>`],
    [`<svg xmlns="http://www.w3.org/2000/svg"><text>${text}</text></svg>`, `<svg xmlns="http://www.w3.org/2000/svg"><text>${text}</text></svg>`],
    [`<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>${text}</mi></math>`, `<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>${text}</mi></math>`],
    [`<div>${text}<code>${text}</code></div>`, `<div>他說：你好,一九九八年第${cell('3')}章<code>${text}</code></div>`],
  ]);
  // The HTML parser builds the same trees for a document served as HTML.
  await check([
    [`<svg><text>${text}</text></svg>`, `<svg><text>${text}</text></svg>`],
    [`<math><mi>${text}</mi></math>`, `<math><mi>${text}</mi></math>`],
    [`<PRE>${text}</PRE>`, `<pre>${text}</pre>`],
  ], {}, { type: 'text/html' });
});

test('paragraphs lose leading white space and ideographic spaces', async () => {
  await check([
    [p('　　他說'), p('他說')],
    [p(' \n　他說'), p('他說')],
    [p('<b>重點</b>　　他說'), p('<b>重點</b>　　他說')],
    [`<div>　　他說</div>`, `<div>　　他說</div>`],
  ]);
});

test('upright cells are XHTML spans in both document types', async () => {
  for (const type of ['application/xhtml+xml', 'text/html']) {
    const ns = await page.evaluate(async t => {
      const { typesetDoc } = await import('/reading/typeset.js');
      const src = t === 'text/html'
        ? '<!DOCTYPE html><html lang="zh"><body><p>第3章</p></body></html>'
        : '<html xmlns="http://www.w3.org/1999/xhtml" lang="zh"><head><title>t</title></head><body><p>第3章</p></body></html>';
      const doc = new DOMParser().parseFromString(src, t);
      typesetDoc(doc);
      const span = doc.querySelector('.vm-tcy');
      return [span.namespaceURI, span.localName, span.className];
    }, type);
    assert.deepEqual(ns, ['http://www.w3.org/1999/xhtml', 'span', 'vm-tcy'], type);
  }
});

test('the document test: language tag or more than 30 % CJK in the first 3000 code units', async () => {
  const cases = [
    // [root attributes, body, typeset?]
    ['lang="zh-Hant"', p('abc,def'), true],
    ['lang="ZH-cn"', p('abc'), true],
    ['lang="ja"', p('abc'), true],
    ['xml:lang="zh-TW"', p('abc'), true],
    ['lang="" xml:lang="zh"', p('abc'), true],
    ['lang="en"', p(`${'中'.repeat(31)},${'a'.repeat(68)}`), true],
    ['lang="en"', p(`${'中'.repeat(30)},${'a'.repeat(69)}`), false],
    ['', p(`${'中'.repeat(31)},${'a'.repeat(68)}`), true],
    ['lang="en"', p(`${'a'.repeat(3000)}${'中'.repeat(3000)},`), false],
    ['lang="en"', p('𠀀𠀀𠀀,a'), false],
    ['lang="en"', '', false],
  ];
  for (const [root, body, typeset] of cases) {
    const out = await page.evaluate(([b, r]) => window.typesetCase(b, {}, { root: r }), [body, root]);
    assert.equal(out.marker, typeset ? '1' : null, `${root} ${body.slice(0, 20)}`);
    if (!typeset) assert.equal(out.body, body, 'an untypeset document keeps its text');
  }
  const withMarker = await page.evaluate(() => window.typesetCase(
    '<p>他說:你好</p>', {}, { root: 'lang="zh" data-vm-typeset="1"' }));
  assert.equal(withMarker.body, '<p>他說:你好</p>', 'a marked document is left alone');
  const twice = await page.evaluate(async () => {
    const { typesetDoc } = await import('/reading/typeset.js');
    const doc = new DOMParser().parseFromString('<html xmlns="http://www.w3.org/1999/xhtml" lang="zh"><head><title>t</title></head><body><p>好---</p></body></html>', 'application/xhtml+xml');
    typesetDoc(doc);
    typesetDoc(doc);
    return doc.body.innerHTML.replaceAll(' xmlns="http://www.w3.org/1999/xhtml"', '');
  });
  assert.equal(twice, '<p>好——-</p>', 'typesetting twice changes nothing more');
});

test('the style sheets, verbatim', async () => {
  const [vertical, horizontal] = await page.evaluate(async () => {
    const { typesetCSS } = await import('/reading/typeset.js');
    // an engine that draws vertical text as specified adds nothing
    const engine = { vertAlternates: false, uprightShift: 0, interCharacter: true };
    return [typesetCSS({ vertical: true, engine }), typesetCSS({ vertical: false, engine })];
  });
  assert.equal(vertical, [
    'html { text-orientation: mixed; line-break: strict; -webkit-line-break: strict; word-break: normal; overflow-wrap: anywhere; hanging-punctuation: allow-end last; text-spacing-trim: space-first; font-kerning: normal; }',
    'body { letter-spacing: 0.03em; }',
    'p { text-indent: 2em; margin-block: 0 !important; margin-inline: 0; text-align: justify; text-justify: inter-character; }',
    'p:has(> img:only-child), p[style*="center"], p.center, p.centered, .center p { text-indent: 0; }',
    'h1, h2, h3, h4 { margin-inline-start: 3em !important; margin-block: 0 1.6em !important; text-indent: 0; letter-spacing: 0.12em; line-height: 1.5 !important; font-weight: 600; text-align: start; }',
    'h1 { font-size: 1.45em; }',
    'h2 { font-size: 1.3em; }',
    'h3 { font-size: 1.15em; }',
    'h1 + p, h2 + p, h3 + p, h1 + h2, h2 + h3 { margin-block-start: 0 !important; }',
    'em, i, cite, dfn { font-style: normal !important; -webkit-text-emphasis: filled sesame; text-emphasis: filled sesame; -webkit-text-emphasis-position: over right; text-emphasis-position: over right; }',
    'b, strong { font-weight: 700; }',
    '.vm-tcy { -webkit-text-combine: horizontal; text-combine-upright: all; font-variant-numeric: normal; letter-spacing: 0; }',
    'hr { border: 0; inline-size: auto; block-size: auto; margin-block: 1em; text-align: center; }',
    'hr::after { content: "◇"; }',
    'blockquote { margin-inline: 2em 0; margin-block: 0.5em; }',
    'img { text-indent: 0; }',
    'ruby rt { font-size: 0.5em; }',
  ].join('\n'));
  assert.equal(horizontal, [
    'html { line-break: strict; -webkit-line-break: strict; hanging-punctuation: allow-end last; text-spacing-trim: space-first; }',
    'p { text-indent: 2em; margin-block: 0 0.35em !important; text-align: justify; }',
    'p[style*="center"], p.center, p.centered { text-indent: 0; }',
    'h1, h2, h3, h4 { margin-block: 0.6em 1.2em !important; letter-spacing: 0.06em; line-height: 1.5 !important; }',
    'em, i { font-style: normal !important; -webkit-text-emphasis: filled dot; text-emphasis: filled dot; -webkit-text-emphasis-position: under; text-emphasis-position: under right; }',
  ].join('\n'));
});

test('in vertical writing an upright cell takes one character cell and emphasis is dotted, not slanted', async () => {
  const box = await page.evaluate(async () => {
    const { typesetDoc, typesetCSS } = await import('/reading/typeset.js');
    const frame = document.createElement('iframe');
    frame.style.cssText = 'width:600px;height:400px;position:fixed;top:0;left:0;border:0';
    document.body.append(frame);
    const doc = frame.contentDocument;
    doc.open();
    doc.write('<!DOCTYPE html><html lang="zh-Hant"><head></head><body><p>第12章<em>重點</em></p></body></html>');
    doc.close();
    const style = doc.createElement('style');
    style.textContent = `html { writing-mode: vertical-rl; font-size: 20px; } ${typesetCSS({ vertical: true })}`;
    doc.head.append(style);
    typesetDoc(doc);
    const cellBox = doc.querySelector('.vm-tcy').getBoundingClientRect();
    const em = doc.defaultView.getComputedStyle(doc.querySelector('em'));
    const combine = doc.defaultView.getComputedStyle(doc.querySelector('.vm-tcy')).textCombineUpright;
    const result = { combine, height: cellBox.height, width: cellBox.width, fontStyle: em.fontStyle, emphasis: em.webkitTextEmphasisStyle || em.textEmphasisStyle, indent: doc.defaultView.getComputedStyle(doc.querySelector('p')).textIndent };
    frame.remove();
    return result;
  });
  // one cell along the column (the line's inline axis runs down the page)
  assert.equal(box.combine, 'all');
  assert.ok(box.height > 15 && box.height <= 22, `cell height ${box.height}`);
  assert.equal(box.fontStyle, 'normal');
  assert.match(box.emphasis, /^(filled )?sesame$/, 'filled sesame dots (the computed value drops the default "filled")');
  assert.equal(box.indent, '40px');
});
