// Window check, part 3: waits for window-check.sh to finish with the reader (F9), so the window
// stays open until then.
await new Promise(resolve => addEventListener('keydown', e => { if (e.key === 'F9') resolve(); }, { capture: true }));
return { reader: !document.getElementById('reader').hidden };
