// Vertical reading in the real web view: a Simplified novel without chapter headings (cut into
// segments of about 6000 characters) goes on the shelf, opens from its card in the default
// vertical mode, and the left arrow turns through every text page of three consecutive segments
// in order, never onto a blank page, with the progress only growing. The picture shows a second
// page with its running heads and Chinese page number.
const v = window.__velmora;
const phrases = ['他们说这个时候天色已晚', '我们沿着河边慢慢地走', '远处的灯火一盏一盏亮起来', '风从山那边吹过来',
  '她想起小时候的事情', '对面的人没有说话', '为了这件事大家忙了很久', '会议开到半夜才散'];
const paragraph = i => Array.from({ length: 6 }, (_, k) => phrases[(i * 7 + k * 3) % phrases.length]).join('，') + `。第${i + 1}段完。`;
const text = Array.from({ length: 600 }, (_, i) => paragraph(i)).join('\n');
check(text.length > 40000 && !/第.{1,9}章/.test(text), `novel text of ${text.length} characters`);
await v.importFiles([new File([new TextEncoder().encode(text)], '長夜行.txt', { type: 'text/plain' })]);
v.settings.mode = 'vertical';
await openFromShelf('長夜行');
const r = v.current.view.renderer;
const doc = r.getContents()[0].doc;
check(doc.defaultView.getComputedStyle(doc.body).writingMode === 'vertical-rl', 'the chapter is not vertical');
const frame = doc.defaultView.frameElement.parentElement.parentElement.getBoundingClientRect();
check(innerWidth === 1280 && innerHeight === 820, `window ${innerWidth}×${innerHeight}`);
check(Math.abs(r.size - frame.height) < 1, `page size ${r.size}, text area ${frame.width}×${frame.height}`);
check(r.pages - 2 >= 5, `a 6000-character segment spans ${r.pages - 2} text pages`);
const visits = await walkPages('ArrowLeft', 2);
const sections = [...new Set(visits.map(x => x.index))];
check(sections.length === 3, `sections visited ${sections}`);
// Back to the second page of the second segment for the picture of the running heads.
await v.current.view.goTo(v.current.view.book.toc?.[1]?.href ?? '1');
await waitFor(() => r.page === 1, 'the second segment');
document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
await waitFor(() => r.page === 2, 'its second page');
await sleep(600);
const m = marginals();
check(m.heads.length === 2 && m.heads.every(h => h.visible && h.text), `heads ${JSON.stringify(m.heads)}`);
check(m.heads.every(h => h.box.bottom <= m.text.top), 'a head cell overlaps the text');
const foot = m.feet.at(-1);
check(foot.text === '二' && foot.box.top >= m.text.bottom, `page number ${JSON.stringify(foot)}`);
check(foot.box.left < m.feet[0].box.left, 'the page number is not the leftmost foot cell');
return { pages: visits.map(x => `${x.index}:${x.page}/${x.pages - 2}`).join(' '), size: r.size, heads: m.heads.map(h => h.text), foot: foot.text };
