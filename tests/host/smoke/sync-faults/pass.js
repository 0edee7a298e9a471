// One pass, that must end well.
await passed('a pass');
