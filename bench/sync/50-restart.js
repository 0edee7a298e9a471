// After a restart on the same profile: the pass the program runs at start, with nothing changed.
const before = Number(localStorage.getItem('benchLastPass'));
await waitFor(() => syncStatus().state === 'idle' && (syncStatus().last?.at ?? 0) > before, 'the pass at start', 600000);
await mark('restart-end');
return { name: 'restart', text: syncStatus().last.text, books: books.length };
