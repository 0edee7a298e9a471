$$('.cat-error button').find(b => b.textContent === '修改帳號密碼').click();
await waitFor(() => $('#catForm').open, 'the settings form');
check($('#catURL').disabled && $('#catUser').value === servers.user, 'the form shows the catalog');
type('catPassword', servers.password);
$('#catSave').click();
await waitFor(() => !$('#catForm').open, 'the settings saved');
await settled('the root feed');
check($$('#catBody .cat-nav-title').some(t => t.textContent === 'By Authors'), `root: ${text('#catBody')}`);
return { root: $$('#catBody .cat-nav-title').length };
