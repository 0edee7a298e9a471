// A Simplified chapter read without conversion is drawn in one face: a zh-Hans plain-text book
// is imported and opened in the reader, set in the Kai family. Every character of the page must
// come from a loaded face of the family: characters its Traditional slices lack come from the
// Simplified companion slices (kai-400-sc-*, serif-700-sc-*). Steps 48b and 48c switch the same
// page to the serif and sans faces; 48d closes the book and takes it off the shelf.
const v = window.__velmora;
const CHAPTER = [
  '第一章 旧书',
  '这是一本旧书，说的是我们小时候的事。那时家里说不上富贵，也算不得贫贱，父亲常说：读书的题目不在贵贱，而在用心。每到黄昏，母亲点起油灯，我们围坐在桌边，听她讲远方的故事。窗外风声渐紧，屋里却暖和得很。',
  '后来我离开家乡，到城里学习。城里街道宽阔，车马来往，热闹非凡，可我总觉得少了点什么。夜里睡不着的时候，就想起那盏油灯，想起母亲说话的声音，还有父亲写在墙上的几个字：静观其变，进退有据。',
  '这些年经历的事情越来越多，才明白那几个字的分量。为人处世，难在轻重之间；读书为学，贵在坚持不懈。许多道理说来简单，做起来却难。每当遇到难题，我便翻开这本旧书，一页一页地读下去，心里也就慢慢静了。',
  '书里夹着一张发黄的照片，是我们一家在院子里的合影。照片上的父亲还很年轻，母亲抱着刚满周岁的妹妹，我站在一旁，手里拿着一个风车。那天阳光很好，风也很轻，谁也没有想到，这竟是我们最后一次一起照相。',
].join('\n');

// In a section document: the text on screen, which of its characters the family's companion
// slices hold (fromCompanion) and which lack a loaded face: a companion face for those
// (noCompanion), any face of the family for the rest (uncovered).
window.__velmoraFontCheck = async family => {
  const doc = v.current.view.renderer.getContents()[0].doc;
  await doc.fonts.ready;
  const parse = range => range.split(',').map(s => {
    const [a, b] = s.trim().slice(2).split('-');
    return [parseInt(a, 16), parseInt(b ?? a, 16)];
  });
  const css = await (await fetch('/fonts/fonts.css')).text();
  const companions = [...css.matchAll(/@font-face\s*{([^}]*)}/g)]
    .filter(([, b]) => b.includes(`"${family}"`) && /-sc-\d+\.woff2/.test(b))
    .map(([, b]) => parse(/unicode-range:\s*([^;]+)/.exec(b)[1]));
  const companionKeys = new Set(companions.map(rs => JSON.stringify(rs)));
  const loaded = [...doc.fonts].filter(f => f.family.replace(/"/g, '') === family && f.status === 'loaded')
    .map(f => parse(f.unicodeRange));
  const loadedCompanions = loaded.filter(rs => companionKeys.has(JSON.stringify(rs)));
  const within = (p, rangeSets) => rangeSets.some(rs => rs.some(([a, b]) => p >= a && p <= b));
  const text = v.current.view.lastLocation.range.toString().replace(/\s/g, '');
  const chars = [...new Set(text)];
  const fromCompanion = chars.filter(c => within(c.codePointAt(0), companions));
  const noCompanion = fromCompanion.filter(c => !within(c.codePointAt(0), loadedCompanions));
  const uncovered = chars.filter(c => !within(c.codePointAt(0), loaded));
  const stack = doc.defaultView.getComputedStyle(doc.querySelector('p')).fontFamily;
  return {
    lang: doc.documentElement.lang, stack, shown: text.length,
    fromCompanion: fromCompanion.join(''), noCompanion: noCompanion.join(''), uncovered: uncovered.join(''),
  };
};

const file = new File([CHAPTER], '旧书.txt', { type: 'text/plain' });
await v.importFiles([file], { quiet: true });
await openFromShelf('旧书');
check(v.current.rec.title === '旧书', `opened ${v.current.rec.title}`);
document.querySelector('#segFont [data-value="kai"]').click();
check(v.settings.font === 'kai', `font setting ${v.settings.font}`);
await sleep(800);
const kai = await window.__velmoraFontCheck('Velmora Kai');
check(kai.lang.toLowerCase() === 'zh-hans', `document language ${kai.lang}`);
check(kai.stack.includes('Velmora Kai'), `text set in ${kai.stack}`);
check(kai.shown > 200, `only ${kai.shown} characters on the page`);
check(kai.uncovered === '' && kai.noCompanion === '', `drawn without a loaded Velmora Kai face: ${kai.uncovered}${kai.noCompanion}`);
return kai;
