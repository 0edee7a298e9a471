// The catalog added through the form; its root shown.
$('#nav [data-view="catalogs"]').click();
await waitFor(() => $('.cat-intro'), 'the list of catalogs');
$('#catAdd').click();
$('#catURL').value = server.url;
$('#catTitle').value = '基準書庫';
$('#catSave').click();
await waitFor(() => $$('#catBody .cat-nav-item').length, 'the root feed', 60000);
return { links: $$('#catBody .cat-nav-title').map(t => t.textContent) };
