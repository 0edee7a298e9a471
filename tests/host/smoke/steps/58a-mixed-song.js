// A page of Traditional Chinese with Latin words, numbers, a web address, dialogue and book
// titles (the mixed-text fixture, attached), read in vertical writing in the real window in the
// song face. The page answers where each character of the shown page is; smoke.sh reads the
// step's picture against those boxes (tests/host/smoke/ink-check.mjs): no glyph painted into its
// neighbour, spaces as wide as spaces, brackets in their vertical forms. 58b and 58c show the
// same page in the kai and sans faces, 58d closes the book.
const v = window.__velmora;
if (v.current) await v.closeReader();
Object.assign(v.settings, { mode: 'vertical', font: 'song', typeset: 'on', conv: 'none', size: 110 });
const result = await v.importFiles([smokeFile('混排短篇.txt', 'text/plain')], { allowDup: true });
check(result.added === 1, `import ${JSON.stringify(result)}`);
await openFromShelf('混排短篇');
await v.current.view.goTo(v.current.book.toc.find(t => t.label.includes('終端機')).href);
await waitFor(() => v.current.view.lastLocation?.range?.toString().includes('Ctrl-D'), 'the mixed paragraphs on screen');
return mixedPage();
