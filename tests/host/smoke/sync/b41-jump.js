// 跳過去 takes B to the place read on A, and the offer goes.
const bar = document.getElementById('offerBar');
check(bar, 'no offer to take');
bar.querySelector('.btn.primary').click();
await waitFor(() => Math.abs(v.current.view.lastLocation.fraction - 0.7) < 0.03, 'the place read on A', 10000);
check(!document.getElementById('offerBar'), 'the offer stays');
return { at: v.current.view.lastLocation.fraction };
