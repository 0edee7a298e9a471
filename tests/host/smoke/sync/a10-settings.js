// Computer A: sync set up on the 同步 screen (the picture shows the settings and the status).
await setUp();
await passed('the first pass of A');
await waitFor(() => /上次同步/.test(document.getElementById('syncStatus').textContent), 'the status line');
return { status: document.getElementById('syncStatus').textContent };
