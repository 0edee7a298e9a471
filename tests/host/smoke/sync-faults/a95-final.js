// A's last pass: its library as the shell compares it with B's and the server's.
await passed('A at the end');
return await libraryState();
