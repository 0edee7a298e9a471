// The page policy reaches the real web view: an inline script added to the page does not run,
// while the page's own modules do (the version label above came from app.js).
window.__inlineRan = false;
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true;';
document.head.append(s);
await new Promise(r => setTimeout(r, 200));
check(window.__inlineRan === false, 'an inline script ran despite the page policy');
let evalRan = false;
try { evalRan = eval('true'); } catch { evalRan = false; }
check(!evalRan, 'eval ran despite the page policy');
return { inlineBlocked: true, evalBlocked: true };
