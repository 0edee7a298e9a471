// Computer B has the book open while A reads on: B's passes offer A's place instead of moving
// the open book ("在另一台電腦讀到〈…〉，要跳過去嗎？"); the picture shows the offer.
await passed('B before opening');
await openFromShelf('江上');
const at = v.current.view.lastLocation.fraction;
const bar = await waitFor(async () => {
  await syncNow();
  return document.getElementById('offerBar') ?? (await sleep(500), null);
}, 'the offer of the place read on A', 120000);
const text = bar.querySelector('span').textContent;
check(/^在另一台電腦讀到〈第\d+章　江上之\d+〉，要跳過去嗎？$/.test(text), text);
check(Math.abs(v.current.view.lastLocation.fraction - at) < 0.01, 'the open book moved by itself');
localStorage.setItem('syncCheckAt', String(at));
return { offer: text };
