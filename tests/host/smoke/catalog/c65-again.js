// Back on the book's page: the shelf has it, so it offers to open it instead of a download.
await showCatalogs();
$('.cat-open').click();
await settled('the root feed');
type('catSearch', '閒話集');
$('#catSearchForm').requestSubmit();
await settled('the results');
await openCard('閒話集');
check(text('.cat-have') === '已在書架上', text('.cat-download'));
check(!$('.cat-choices'), 'no download offered');
return { line: text('.cat-have') };
