// A slow download: the bar moves (determinate: the size is known) with its cancel button (the picture).
await addCatalog({ url: servers.slow, title: '慢慢來書庫' });
await settled('the slow feed');
await openCard('很大的一本書');
$$('.cat-choices button')[0].click();
const bar = await waitFor(() => $('.cat-progress'), 'the progress bar');
await waitFor(() => bar.value > 0 && bar.max > 1, 'bytes arriving', 30000);
await sleep(3000);
return { value: bar.value, max: bar.max, line: text('.cat-progress-text') };
