// Browsing by author: 閒人's books as a grid of covers (the picture), each with title, author and formats.
await follow('By Authors');
await follow('閒人');
await waitFor(() => $$('#catGrid .cat-card').length >= 5, 'the books of 閒人');
await coversShown();
const cards = $$('#catGrid .cat-card');
check(cards.every(c => c.querySelector('.cat-card-author').textContent.includes('閒人')), 'every card names 閒人');
check(cards.some(c => /EPUB/.test(c.querySelector('.cat-card-formats')?.textContent ?? '')), 'formats on the cards');
const pictures = $$('#catGrid .cat-cover img').filter(i => i.naturalWidth > 0).length;
check(pictures >= 3, `covers drawn: ${pictures}`);
await sleep(300);
return { titles: cards.map(c => c.querySelector('.cat-card-title').textContent), pictures, trail: text('#catTrail') };
