// A book's page (the picture): cover, title, author, series, tags, description, the best format first.
await showCatalogs();
$('.cat-open').click();
await settled('the root feed');
await follow('By Authors');
await follow('閒人');
await openCard('閒話集');
await waitFor(() => $('.cat-entry .cat-cover img')?.complete, 'the cover');
check(/閒話 第 2 集/.test(text('.cat-entry .store-series')), text('.cat-entry .store-series'));
check(text('.cat-entry-authors') === '閒人', text('.cat-entry-authors'));
check($$('.cat-tag').length >= 1, 'tags');
check(/三十章/.test(text('.cat-description')), text('.cat-description'));
const choices = $$('.cat-choices button').map(b => b.textContent);
check(/^下載 EPUB/.test(choices[0]) && choices.some(c => /AZW3/.test(c)) && choices.some(c => /TXT/.test(c)), `choices: ${choices}`);
return { choices, tags: $$('.cat-tag').map(t => t.textContent) };
