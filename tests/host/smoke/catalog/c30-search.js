// Search from the box: the catalog's template filled with the words.
type('catSearch', '閒話');
$('#catSearchForm').requestSubmit();
await waitFor(() => /搜尋「閒話」/.test(text('#catTrail .crumb.here')), 'the search step');
await settled('the results');
const titles = await waitFor(() => { const t = $$('#catGrid .cat-card-title').map(e => e.textContent); return t.length && t; }, 'results');
check(titles.includes('閒話選') && titles.includes('閒話集'), `results: ${titles}`);
return { titles };
