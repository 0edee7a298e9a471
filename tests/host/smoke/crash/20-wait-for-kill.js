// Waits while the check kills the page's web process.
await new Promise(() => {});
