// With space again the passes end well; sync-faults.sh then finds the book on the server.
const s = await passed('A with space again');
return { last: s.last.text };
