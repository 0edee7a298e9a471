// Shared by the sync steps (prepended to each by sync-check.sh): the server's settings, the sync
// status, and waiting for a pass to finish.
const server = JSON.parse(await smokeFile('server.json').text());
const { syncStatus, syncNow } = await import('/library/sync/service.js');
const { books } = await import('/library/library.js');
const { annotationsOf } = await import('/library/db.js');
const v = await waitFor(() => window.__velmora, 'the page');
await waitFor(() => performance.getEntriesByName('velmora:books-loaded').length, 'the library loaded');
/** Runs a pass (or waits for the one running) and checks it ended well. */
const passed = async (what) => {
  // at start the settings are read from the host once the library is: a pass waits for them
  await waitFor(() => syncStatus().config?.enabled, `${what}: the sync settings`);
  await syncNow();
  await waitFor(() => syncStatus().state !== 'running', `${what}: the pass ended`, 60000);
  const s = syncStatus();
  check(s.state === 'idle', `${what}: ${JSON.stringify(s.error)}`);
  return s;
};
/** Fills the 同步 screen's form as a user would and saves it. */
const setUp = async () => {
  document.querySelector('#nav [data-view="sync"]').click();
  await waitFor(() => !document.getElementById('syncView').hidden, 'the sync screen');
  const type = (id, value) => {
    const el = document.getElementById(id);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  type('syncURL', server.url);
  type('syncUser', server.user);
  type('syncPassword', server.password);
  document.getElementById('syncTest').click();
  await waitFor(() => /連線成功|可以同步|資料夾/.test(document.getElementById('syncAnswer').textContent), 'the connection test');
  check(document.getElementById('syncAnswer').classList.contains('good'), `test: ${document.getElementById('syncAnswer').textContent}`);
  document.getElementById('syncSave').click();
  await waitFor(() => /已儲存/.test(document.getElementById('syncAnswer').textContent), 'the settings saved');
  check(!document.getElementById('syncPassword').value, 'the password stays in the form');
};
const highlights = async id => (await annotationsOf(id)).filter(a => a.kind === 'highlight').map(a => a.note).sort();
