// Run alone by tests/host/smoke/drop-check.sh while it drags files and a folder from velmora-drag-source onto the
// window: the drop must reach the page as a standard drop event carrying the files, and the
// page must stay where it is. The event is taken here (capture phase) so no import starts.
const dropped = await new Promise((resolve, reject) => {
  const seen = [];
  addEventListener('dragenter', e => seen.push(e.type), true);
  addEventListener('dragover', e => { e.preventDefault(); if (!seen.includes('dragover')) seen.push('dragover'); }, true);
  addEventListener('drop', e => {
    e.preventDefault();
    e.stopPropagation();
    const files = [...(e.dataTransfer?.files ?? [])].map(f => ({ name: f.name, size: f.size }));
    resolve({ seen, files });
  }, true);
  setTimeout(() => reject(new Error(`no drop event within 60 s (saw: ${seen.join(', ') || 'nothing'})`)), 60000);
});
check(dropped.files.length === 3, `dropped files: ${JSON.stringify(dropped)}`);
check(dropped.files.some(f => f.name === '第二章.txt' && f.size === 4), 'the folder gave its file');
check(dropped.files.some(f => f.name === '浮生六記.txt'), 'the file name arrived intact');
check(location.href === 'velmora://localhost/index.html', `the page moved to ${location.href}`);
return dropped;
