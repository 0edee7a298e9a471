// The server is back: A's passes (the one at start, and another) end well; sync-faults.sh then
// finds the book on the server.
const s = await passed('A with the server back');
return { last: s.last.text };
