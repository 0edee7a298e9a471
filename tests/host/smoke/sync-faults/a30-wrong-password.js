// A wrong password: 測試連線 says so in words; saved, the passes end in the error state, told
// once (one notice) and kept in the sidebar's line, with the library here untouched. The right
// password then brings the passes back.
await passed('the pass at start');
const before = await libraryState();
const files = await Promise.all(books.map(async b => (await getFile(b.id))?.size ?? null));
document.querySelector('#nav [data-view="sync"]').click();
await waitFor(() => !document.getElementById('syncView').hidden, 'the sync screen');
const type = (id, value) => {
  const el = document.getElementById(id);
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
};
const answer = () => document.getElementById('syncAnswer').textContent;
type('syncPassword', 'not the password');
document.getElementById('syncTest').click();
await waitFor(() => !/測試中/.test(answer()) && answer(), 'the connection test');
check(/帳號或密碼不對/.test(answer()), `測試連線 answered: ${answer()}`);

// every notice shown, from here on
const told = [];
new MutationObserver(() => told.push(document.getElementById('toast').textContent))
  .observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
const start = syncStatus().last?.at;
document.getElementById('syncSave').click();
await waitFor(() => /已儲存/.test(answer()), 'the settings saved');
await waitFor(() => syncStatus().state === 'error', 'the pass with the wrong password', 60000);
for (let i = 0; i < 2; i++) {
  const s = await passEnds(`pass ${i + 2} with the wrong password`);
  check(s.state === 'error' && s.error.reason === 'auth', `pass ${i + 2}: ${JSON.stringify(s)}`);
}
const line = document.getElementById('syncLine').textContent;
check(/帳號或密碼/.test(line), `the sidebar line: ${line}`);
const notices = told.filter(t => /帳號或密碼/.test(t));
check(notices.length === 1, `told ${notices.length} times: ${JSON.stringify(told)}`);
check(syncStatus().last?.at === start, 'a failed pass was taken for a finished one');
check(JSON.stringify(await libraryState()) === JSON.stringify(before), 'the library changed');
check(JSON.stringify(await Promise.all(books.map(async b => (await getFile(b.id))?.size ?? null))) === JSON.stringify(files), 'a book file changed');

type('syncPassword', server.password);
document.getElementById('syncSave').click();
await waitFor(() => syncStatus().state === 'idle', 'a pass with the right password', 60000);
check(!/帳號或密碼/.test(document.getElementById('syncLine').textContent), 'the sidebar still shows the error');
return { line, notices };
