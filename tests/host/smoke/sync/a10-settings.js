// Computer A: sync set up on the 同步 screen (the picture shows the settings and the status).
// A form without a user is refused in words, without the host's command and field names.
document.querySelector('#nav [data-view="sync"]').click();
document.getElementById('syncURL').value = server.url;
document.getElementById('syncTest').click();
await waitFor(() => document.getElementById('syncAnswer').classList.contains('bad'), 'the refusal');
check(document.getElementById('syncAnswer').textContent === '請填寫帳號', document.getElementById('syncAnswer').textContent);
await setUp();
await passed('the first pass of A');
await waitFor(() => /上次同步/.test(document.getElementById('syncStatus').textContent), 'the status line');
return { status: document.getElementById('syncStatus').textContent };
