// After a restart: the shelf is drawn with every book; reports when, from the page's own start.
await waitFor(() => performance.getEntriesByName('velmora:shelf-drawn').length, 'the drawn shelf', 120000);
const { allBooks } = await import('/library/db.js');
const drawn = performance.getEntriesByName('velmora:shelf-drawn')[0];
return { drawnAt: Math.round(performance.timeOrigin + drawn.startTime), books: (await allBooks()).length };
