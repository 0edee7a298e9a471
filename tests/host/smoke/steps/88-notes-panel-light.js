// The 筆記 panel in the light theme: a note written in the editor, a bookmark from the ribbon, the
// entries in reading order under their chapter; then the Markdown export, a Blob download that
// the desktop host saves in the test's download folder (twice: the second beside the first), where
// smoke.sh finds it.
const v = window.__velmora;
check(v.current?.rec.title === '雨夜札記', 'the book of step 87 is not open');
document.querySelector('#markBtn').click();
await waitFor(() => document.querySelector('#markBtn').getAttribute('aria-pressed') === 'true', 'the ribbon');
document.querySelector('#noteBtn').click();
await waitFor(() => document.querySelectorAll('#notesList .note-item').length === 3, 'three entries');
document.querySelector('#notesList .note-item.highlight:last-child .note-edit').click();
const area = await waitFor(() => document.querySelector('#notesList .note-area'), 'the editor');
area.value = '更夫的梆子聲，和「上路」前夜的不安。';
document.querySelector('#notesList .note-save').click();
await waitFor(() => document.querySelector('#notesList .note-text'), 'the saved note');
const listed = [...document.querySelectorAll('#notesList > *')].map(el => el.classList.contains('notes-chapter')
  ? `# ${el.textContent}` : el.classList.contains('bookmark') ? '書籤' : el.querySelector('.note-quote').textContent);
check(JSON.stringify(listed) === JSON.stringify(['# 第一章　夜雨', '書籤', '「簷下的燈籠在風中搖晃」', '「明天就要上路了」']), `listed: ${listed}`);
// exported twice: the second file is saved beside the first, not over it or not at all
document.querySelector('#notesExport').click();
await waitFor(() => document.querySelector('#toast')?.textContent === '筆記已匯出：雨夜札記－筆記.md', 'the export notice');
document.querySelector('#notesExport').click();
await waitFor(() => document.querySelector('#toast')?.textContent === '筆記已匯出：雨夜札記－筆記 (2).md', 'the second export notice');
await sleep(400);
return listed;
