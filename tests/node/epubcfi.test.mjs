// Reading and writing location identifiers (no DOM needed).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isCFI, parse, toString, collapse, joinIndir, compare, fake } from '../../src/engine/epubcfi.js';

const RANGE = 'epubcfi(/6/4!/4,/2/1:10,/10/1:5)';

test('parse gives levels of steps, and a range gives parent, start and end', () => {
  const cases = [
    ['epubcfi(/6/4!/4/2/1:0)', [[{ index: 6 }, { index: 4 }], [{ index: 4 }, { index: 2 }, { index: 1, offset: 0 }]]],
    ['/6/4[chap01ref]!/4[body01]/10[para05]/3:10', [
      [{ index: 6 }, { index: 4, id: 'chap01ref' }],
      [{ index: 4, id: 'body01' }, { index: 10, id: 'para05' }, { index: 3, offset: 10 }],
    ]],
    ['/4/2/1:10~23.5@10.5:20[yyy,zzz;s=b]', [[{ index: 4 }, { index: 2 },
      { index: 1, offset: 10, temporal: 23.5, spatial: [10.5, 20], text: ['yyy', 'zzz'], side: 'b' }]]],
    ['/4/2[para;s=a]', [[{ index: 4 }, { index: 2, id: 'para', side: 'a' }]]],
    ['/4/2[;s=a]', [[{ index: 4 }, { index: 2, text: [''], side: 'a' }]]],
    ['/4/2[para][some text]', [[{ index: 4 }, { index: 2, id: 'para', text: ['some text'] }]]],
    ['/4[id;x=1;s=a]', [[{ index: 4, id: 'id', side: 'a' }]]], // other parameters are dropped
    ['/4/2[abc', [[{ index: 4 }, { index: 2 }]]], // an unclosed bracket is dropped
    ['/4 /2?', [[{ index: 4 }, { index: 2 }]]], // stray characters are ignored
    ['/4^/2', [[{ index: 4 }, { index: 2 }]]], // "^" outside brackets is dropped
    ['/4[a^,b^^c^]d]', [[{ index: 4, id: 'a,b^c]d' }]]],
    ['/4[a[b^]]', [[{ index: 4, id: 'a[b]' }]]], // "[" needs no escape when reading
  ];
  for (const [cfi, expected] of cases) assert.deepEqual(parse(cfi), expected, cfi);
  assert.deepEqual(parse(RANGE), {
    parent: [[{ index: 6 }, { index: 4 }], [{ index: 4 }]],
    start: [[{ index: 2 }, { index: 1, offset: 10 }]],
    end: [[{ index: 10 }, { index: 1, offset: 5 }]],
  });
});

test('white space around the inner text is ignored, inside assertions it is kept', () => {
  assert.deepEqual(parse('epubcfi(  /4/2/1:3  )'), parse('epubcfi(/4/2/1:3)'));
  assert.deepEqual(parse(' epubcfi(/4/2/1:3) '), parse('/4/2/1:3'));
  assert.deepEqual(parse('epubcfi( /4/2/1:3[ two  words , x ] )')[0][2].text, [' two  words ', ' x ']);
  assert.deepEqual(parse('/4[ an id ]')[0][0].id, ' an id ');
});

test('a range whose ends differ from the first step on has an empty parent', () => {
  const parsed = parse('epubcfi(,/2/1:3,/4/2/1:0)');
  assert.deepEqual(parsed, { parent: [[]], start: [[{ index: 2 }, { index: 1, offset: 3 }]], end: [[{ index: 4 }, { index: 2 }, { index: 1, offset: 0 }]] });
  assert.equal(toString(parsed), 'epubcfi(,/2/1:3,/4/2/1:0)');
  assert.equal(collapse('epubcfi(,/2/1:3,/4/2/1:0)', true), 'epubcfi(/4/2/1:0)');
  assert.equal(joinIndir('/6/4', 'epubcfi(,/2/1:3,/4/2/1:0)'), 'epubcfi(/6/4!,/2/1:3,/4/2/1:0)');
  assert.equal(collapse('epubcfi(/6/4!,/2/1:3,/4/2/1:0)'), 'epubcfi(/6/4!/2/1:3)');
});

test('a range whose start and end are offsets of the parent\'s last step', () => {
  const parsed = parse('epubcfi(/6/4!/4/2/1,:10,:20)');
  assert.equal(toString(parsed), 'epubcfi(/6/4!/4/2,/1:10,/1:20)');
  assert.equal(collapse('epubcfi(/6/4!/4/2/1,:10,:20)', true), 'epubcfi(/6/4!/4/2/1:20)');
  assert.equal(toString(parse('/6/4!/1,:2,:3')), 'epubcfi(/6/4!,/1:2,/1:3)');
  assert.equal(collapse('/6/4!/1,:2,:3'), 'epubcfi(/6/4!/1:2)');
  assert.throws(() => parse('/4/2/1,:10,/3:20'), /both be paths or both be offsets/);
  assert.throws(() => parse('/1,:10,:20'), /parent path of at least two steps/);
});

test('malformed identifiers fail with a clear error', () => {
  const cases = [
    ['', /empty/], ['epubcfi()', /empty/], ['epubcfi(   )', /empty/], ['hello', /empty/],
    [':3', /begin with a step/], ['!/4', /begin with a step/], [',/2', /begin with a step/],
    ['[id]/4', /begin with a step/],
    ['/a', /"\/" must be followed by a number/], ['/4/2/1:', /":" must be followed by a number/],
    ['/4~', /"~" must be followed by a number/], ['/4@1:', /"@" must be followed by a number/],
    ['/4/2,/1:3', /parent, a start and an end/],
    ['/6/4!:3', /expected a step/],
  ];
  for (const [cfi, message] of cases) assert.throws(() => parse(cfi), message, JSON.stringify(cfi));
  for (const bad of [null, undefined, 42, {}]) assert.throws(() => parse(/** @type {any} */ (bad)), TypeError);
});

test('writing: escapes, offsets only on character steps, zero temporal offsets left out', () => {
  const cases = [
    [[[{ index: 4, id: 'a[b]' }]], 'epubcfi(/4[a^[b^]])'],
    [[[{ index: 4, id: '^[](),;=' }]], 'epubcfi(/4[^^^[^]^(^)^,^;^=])'],
    [[[{ index: 4, offset: 3 }, { index: 3, offset: 7 }]], 'epubcfi(/4/3:7)'],
    [[[{ index: 1, offset: 0 }]], 'epubcfi(/1:0)'],
    [[[{ index: 1, offset: 2, temporal: 0 }]], 'epubcfi(/1:2)'],
    [[[{ index: 1, temporal: 1.5, spatial: [0, 50.5] }]], 'epubcfi(/1~1.5@0:50.5)'],
    [[[{ index: 3, offset: 1, text: ['a,b', 'c'], side: 'a' }]], 'epubcfi(/3:1[a^,b,c;s=a])'],
    [[[{ index: 4, side: 'b' }]], 'epubcfi(/4[;s=b])'],
    [[[{ index: 4, id: 'x', side: 'b' }]], 'epubcfi(/4[x;s=b])'],
    [[[{ index: 6 }, { index: 4 }], [{ index: 4 }]], 'epubcfi(/6/4!/4)'],
    [{ parent: [[{ index: 4 }]], start: [[]], end: [[{ index: 2 }]] }, 'epubcfi(/4,,/2)'],
  ];
  for (const [parsed, expected] of cases) assert.equal(toString(/** @type {any} */ (parsed)), expected);
  assert.equal(parse('epubcfi(/4[a^[b^]])')[0][0].id, 'a[b]');
});

test('what is written reads back to the same text', () => {
  for (const cfi of [
    RANGE, 'epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/3:10)', 'epubcfi(/4/2/1:10~23.5@10.5:20[yyy,zzz;s=b])',
    'epubcfi(/6/14[xchapter_id]!/4/2/4,/1:0,/3:4)', 'epubcfi(/4[a^[b^]]/3:0[^(x^)])', 'epubcfi(/4,,/2)',
  ]) assert.equal(toString(parse(cfi)), cfi);
});

test('collapse gives a range\'s start or end; a point stays as it is', () => {
  assert.equal(collapse(RANGE), 'epubcfi(/6/4!/4/2/1:10)');
  assert.equal(collapse(RANGE, true), 'epubcfi(/6/4!/4/10/1:5)');
  const point = 'epubcfi( /6/4!/4/2/1:3 )';
  assert.equal(collapse(point), point);
  assert.equal(collapse(point, true), point);
  const parsed = parse(RANGE);
  assert.deepEqual(collapse(parsed), parse('/6/4!/4/2/1:10'));
  assert.deepEqual(collapse(parsed, true), parse('/6/4!/4/10/1:5'));
  const p = parse(point);
  assert.equal(collapse(p), p);
  // a range whose parent lost its only level (as after removing the package part)
  assert.deepEqual(collapse({ parent: [], start: [[{ index: 2 }]], end: [[{ index: 4 }]] }, true), [[{ index: 4 }]]);
});

test('joinIndir joins bare and wrapped identifiers alike', () => {
  const expected = 'epubcfi(/6/4!/4/2/1:0)';
  for (const [a, b] of [
    ['epubcfi(/6/4)', 'epubcfi(/4/2/1:0)'], ['/6/4', '/4/2/1:0'], ['epubcfi(/6/4)', '/4/2/1:0'], ['/6/4', 'epubcfi(/4/2/1:0)'],
  ]) assert.equal(joinIndir(a, b), expected);
  assert.equal(joinIndir('epubcfi(/6/4)', 'epubcfi(/4,/2/1:10,/10/1:5)'), RANGE);
  assert.equal(joinIndir('epubcfi(/6/4)'), 'epubcfi(/6/4)');
  assert.equal(joinIndir('epubcfi(/6/2)', '', null), 'epubcfi(/6/2)');
  assert.equal(joinIndir('/6/2', '/4/2', '/6'), 'epubcfi(/6/2!/4/2!/6)');
});

test('isCFI tells identifiers from hrefs', () => {
  for (const s of ['epubcfi(/6/4)', RANGE, 'epubcfi()']) assert.ok(isCFI.test(s), s);
  for (const s of ['ch1.xhtml', 'ch1.xhtml#epubcfi(/4/2)', 'epubcfi(/6/4) ', '/6/4', 'EPUBCFI(/6/4)']) assert.ok(!isCFI.test(s), s);
});

test('the index form of books without a package document', () => {
  assert.equal(fake.fromIndex(0), 'epubcfi(/6/2)');
  assert.equal(fake.fromIndex(1), 'epubcfi(/6/4)');
  assert.equal(fake.fromIndex(5), 'epubcfi(/6/12)');
  assert.equal(fake.toIndex(parse('/6/12')[0]), 5);
  assert.equal(fake.toIndex(parse('epubcfi(/6/12!/4/2/1:3)')[0]), 5);
  assert.equal(fake.toIndex(parse('/99/2')[0]), 0); // the "/6" is not checked
  for (let i = 0; i < 40; i++) assert.equal(fake.toIndex(/** @type {any} */ (parse(fake.fromIndex(i)))[0]), i);
});

test('compare orders points and ranges as positions in the book', () => {
  // each identifier comes strictly after the previous one
  const ordered = [
    '/6/2', '/6/2!/4', '/6/2!/4/2', '/6/2!/4/2/1:0', '/6/2!/4/2/1:5', '/6/2!/4/2/1:10', '/6/2!/4/2/2',
    '/6/2!/4/2/3:0', '/6/2!/4/4', '/6/4!/2', '/6/4!/4/2/1:10', '/6/4!/4/10/1:5', '/6/12',
  ];
  for (let i = 0; i < ordered.length; i++) {
    for (let j = 0; j < ordered.length; j++) {
      assert.equal(compare(ordered[i], ordered[j]), Math.sign(i - j), `${ordered[i]} vs ${ordered[j]}`);
      assert.equal(compare(parse(ordered[i]), parse(ordered[j])), Math.sign(i - j));
    }
  }
  const cases = [
    ['/4/2/1:3~1@2:3', '/4/2/1:3~9@0:0', 0], // temporal and spatial offsets are not compared
    ['/4[a]/2', '/4[b]/2', 0], // nor are assertions
    [RANGE, '/6/4!/4/2/1:10', 1], // same start: the point ends first
    [RANGE, 'epubcfi(/6/4!/4,/2/1:10,/10/1:6)', -1],
    [RANGE, 'epubcfi(/6/4!/4,/2/1:11,/2/1:12)', -1],
    [RANGE, 'epubcfi(/6/4!/4/2,/1:10,/1:30)', 1],
    [RANGE, RANGE, 0],
  ];
  for (const [a, b, expected] of cases) {
    assert.equal(compare(a, b), expected, `${a} vs ${b}`);
    assert.equal(compare(b, a), -expected || 0, `${b} vs ${a}`);
  }
});

// mulberry32: a small seeded generator, so that a failing case can be reproduced
const random = seed => () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};

test('any text either reads without error or fails with a clear error, and writing is stable', () => {
  const rand = random(20261213);
  const pieces = ['/', '/2', '/13', '/0', ':', ':5', '~', '~2.5', '@', '@1:2.5', '[', ']', '[x', 'y]', ',', ',', '!',
    '^', '^^', ';', ';s=a', '=', ' ', '(', ')', '.', 'q', '0'];
  let parsedCount = 0;
  for (let n = 0; n < 3000; n++) {
    const length = 1 + Math.floor(rand() * 12);
    let text = rand() < 0.7 ? '/4' : '';
    for (let i = 0; i < length; i++) text += pieces[Math.floor(rand() * pieces.length)];
    let parsed;
    try { parsed = parse(`epubcfi(${text})`); } catch (e) {
      assert.match(e.message, /^Invalid CFI /, `${text}: ${e.message}`);
      continue;
    }
    parsedCount++;
    const written = toString(parsed);
    assert.equal(compare(written, written), 0, text);
    // A text assertion written straight after "/N" reads back as an id assertion: the one
    // ambiguity of the syntax (element steps never carry text assertions in practice).
    const steps = 'parent' in parsed ? [parsed.parent, parsed.start, parsed.end].flat(2) : parsed.flat();
    if (steps.some(s => s.text && !s.id && !(s.index % 2 && s.offset != null) && !s.temporal && !s.spatial)) continue;
    assert.equal(toString(parse(written)), written, text);
  }
  assert.ok(parsedCount > 500, `only ${parsedCount} texts were readable`);
});
