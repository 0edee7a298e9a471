// The main frame never leaves the application origin and no second window opens.
const before = location.href;
check(window.open('https://korvanex.net/') === null, 'window.open made a new window');
location.href = 'file:///etc/hostname';
await new Promise(r => setTimeout(r, 700));
check(location.href === before, `the page navigated to ${location.href}`);
check(document.getElementById('version'), 'the start page was replaced');
return { stayed: location.href };
