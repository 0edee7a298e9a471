// Keeps the program running (the driver would end it after its last step) until it is killed.
await new Promise(() => {});
