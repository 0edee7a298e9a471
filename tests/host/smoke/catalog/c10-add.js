// The 書庫 screen: a catalog added through the form (a refused address first, in words), its root
// as a list of links, with the search box.
await showCatalogs();
$('#catAdd').click();
type('catURL', 'ftp://127.0.0.1/opds');
$('#catSave').click();
await waitFor(() => $('#catFormAnswer.bad'), 'the refusal');
check(/https/.test(text('#catFormAnswer')), text('#catFormAnswer'));
$('#catCancel').click();
await addCatalog({ url: servers.open, title: '家裡的書庫' });
await settled('the root feed');
check($$('#catBody .cat-nav-title').some(t => t.textContent === 'By Authors'), `root: ${text('#catBody')}`);
check(!$('#catSearchForm').hidden, 'the search box');
return { links: $$('#catBody .cat-nav-title').map(t => t.textContent) };
