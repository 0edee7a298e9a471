// The bookstore screen against the stand-in of the maker's site (tests/store-site/server.mjs on
// 127.0.0.1; the preview is pointed at it with --site): catalog cards, loading and its failures,
// the cached catalog, samples, purchase pages and the redemption of download links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.mjs';
import { startSite } from '../store-site/server.mjs';

let site, session;
before(async () => {
  site = await startSite();
  session = await startSession({ previewArgs: ['--site', site.origin] });
});
after(async () => {
  await session?.close();
  await site?.close();
});

/** A fresh page (empty library and settings) recording its notices, showing the store. */
async function storePage({ mode = 'ok', page = null } = {}) {
  site.catalogMode = mode;
  page ??= await session.newPage('index.html');
  await page.waitForFunction(() => window.__velmora?.importFiles);
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => window.__toasts.push(document.getElementById('toast').textContent))
      .observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
    window.__records = () => import('/library/db.js').then(m => m.allBooks());
    window.__file = id => import('/library/db.js').then(m => m.getFile(id)).then(f => f ?? null);
  });
  await page.click('#nav [data-view="store"]');
  return page;
}

const toasts = page => page.evaluate(() => window.__toasts.splice(0));
const waitToast = (page, text) => page.waitForFunction(t => window.__toasts.includes(t), text);
const cardTexts = page => page.$$eval('#storeList .store-card', cards => cards.map(c => ({
  series: c.querySelector('.store-series')?.textContent ?? null,
  title: c.querySelector('.store-title').textContent,
  subtitle: c.querySelector('.store-subtitle')?.textContent ?? null,
  meta: c.querySelector('.store-meta').textContent,
  blurb: c.querySelector('.store-blurb').textContent,
  cover: c.querySelector('.store-cover img')?.getAttribute('src') ?? c.querySelector('.store-cover-title')?.textContent,
  buttons: [...c.querySelectorAll('.store-actions button')].map(b => b.textContent),
  elements: c.querySelectorAll('.store-body *').length,
})));
const records = page => page.evaluate(() => window.__records().then(list => list.map(r => ({
  id: r.id, title: r.title, fileName: r.fileName, storeId: r.storeId, sample: r.sample, source: r.source,
  tags: r.tags, status: r.status,
}))));
const line = page => page.textContent('#storeList .store-line');

test('the catalog is shown as cards, every value as text', async () => {
  const page = await storePage();
  await page.waitForSelector('#storeList .store-card');
  const o = site.origin;
  assert.deepEqual(await cardTexts(page), [
    { series: 'zar 小品', title: '閒話選', subtitle: '茶餘飯後的短話', meta: '佚名・約 12.3 萬字・12 章',
      blurb: '一些說給朋友聽的閒話，<b>不</b>成體系，卻句句當真。', cover: `${o}/velmora/store/covers/xianhua.svg`,
      buttons: ['購買 NT$120', '試讀前兩章'], elements: 8 },
    { series: null, title: '閒話集', subtitle: null, meta: '佚名・約 12 萬字', blurb: '三十章閒話，從早讀到晚。',
      cover: '閒話集', buttons: ['購買 NT$180', '試讀前兩章'], elements: 6 },
    { series: null, title: '<img src=x onerror=alert(1)>', subtitle: null, meta: '無名氏', blurb: '試讀本下載不了的書。',
      cover: '<img src=x onerror=alert(1)>', buttons: ['購買 NT$99', '試讀前兩章'], elements: 6 },
  ]);
  assert.equal(await page.$$eval('#storeView img', imgs => imgs.length), 1);
  // the cover picture came from the site
  await page.waitForFunction(() => document.querySelector('.store-cover img').naturalWidth === 170);
  // the redemption help names the site's look-up page and download prefix
  assert.ok((await page.textContent('.redeem p')).includes(`到 ${o.replace('http://', '')}/velmora/store/lookup/ 用訂單編號和 email 找回。`));
  assert.equal(await page.getAttribute('#redeemURL', 'placeholder'), `${o}/velmora/dl/…`);
  assert.deepEqual(page.errors, []);
});

test('loading: a first opening offline shows the loading line, then the error line; the cached catalog stays', async () => {
  // every kind of failure, with nothing cached
  for (const mode of ['down', '500', 'not-json', 'no-books']) {
    const page = await storePage({ mode });
    await page.waitForFunction(() => document.querySelector('#storeList .store-line')?.textContent.startsWith('連不上書店'));
    assert.equal(await line(page), '連不上書店。請確認網路，等一下再按「重新整理」。', mode);
  }
  // the loading line while the catalog is on its way
  const page = await storePage({ mode: 'slow' });
  assert.equal(await line(page), '正在打開書店…');
  await page.waitForSelector('#storeList .store-card');
  // offline with the catalog cached: the cards stay, and only a refresh says so
  site.catalogMode = 'down';
  await page.reload();
  await storePage({ mode: 'down', page });
  await page.waitForSelector('#storeList .store-card');
  await page.waitForTimeout(300);
  assert.deepEqual(await toasts(page), []);
  await page.click('#storeRefresh');
  await waitToast(page, '連不上書店，先顯示上次的書目');
  assert.equal(await page.$$eval('#storeList .store-card', c => c.length), 3);
  // a forced load skips the cache with a time query
  site.catalogMode = 'ok';
  site.requests.length = 0;
  await page.click('#storeRefresh');
  await page.waitForTimeout(300);
  assert.match(site.requests.join(' '), /\/velmora\/store\/books\.json\?t=\d+/);
});

test('samples: on the shelf with the store members, then opened; a failed download says so', async () => {
  const page = await storePage();
  await page.waitForSelector('#storeList .store-card');
  const sampleButton = n => `#storeList .store-card:nth-child(${n}) button[data-action="sample"]`;
  await page.evaluate(() => {
    window.__states = [];
    new MutationObserver(() => {
      const b = document.querySelector('#storeList .store-card button[data-action="sample"]');
      if (b) window.__states.push(`${b.textContent}:${b.disabled}`);
    }).observe(document.getElementById('storeList'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.click(sampleButton(1));
  await waitToast(page, '《閒話選》試讀本放上書架了');
  assert.ok((await page.evaluate(() => window.__states)).includes('正在下載試讀本…:true'));
  const [rec] = await records(page);
  assert.deepEqual({ ...rec, id: undefined }, { id: undefined, title: '閒話選', fileName: '閒話選（試讀）.epub', storeId: 'xianhua',
    sample: true, source: 'zar', tags: ['試讀'], status: 'want' });
  assert.deepEqual((await cardTexts(page))[0].buttons, ['購買 NT$120', '打開試讀本']);

  // a sample whose download fails
  await page.click(sampleButton(3));
  await waitToast(page, '試讀本下載失敗，請稍後再試');
  assert.deepEqual((await cardTexts(page))[2].buttons, ['購買 NT$99', '試讀前兩章']);
  assert.equal((await records(page)).length, 1);

  // the sample opens in the reader
  await page.click('#storeList .store-card:nth-child(1) button[data-action="read"]');
  await page.waitForFunction(() => window.__velmora.current?.rec.title === '閒話選');
});

test('buying opens the purchase page in a new browsing context without the bridge', async () => {
  const page = await storePage();
  await page.waitForSelector('#storeList .store-card');
  for (const [n, path] of [[1, '/velmora/store/xianhua/'], [2, '/velmora/store/xianhuaji/buy/']]) {
    const popup = page.context().waitForEvent('page');
    await page.click(`#storeList .store-card:nth-child(${n}) button[data-action="buy"]`);
    const opened = await popup;
    await opened.waitForURL(/velmora/);
    assert.equal(opened.url(), site.origin + path);
    assert.equal(await opened.evaluate(() => window.opener), null);
    await opened.close();
  }
  assert.ok((await toasts(page)).includes('已在瀏覽器打開購買頁。付款完成頁會給你下載連結，貼到下面就能放進書架'));
});

test('redemption: refusals fetch nothing; each answer of the site gets its notice; a purchase retires its sample', async () => {
  const page = await storePage();
  await page.waitForSelector('#storeList .store-card');
  const o = site.origin;
  await page.click('#storeList .store-card:nth-child(1) button[data-action="sample"]');
  await waitToast(page, '《閒話選》試讀本放上書架了');
  const redeem = async link => {
    // each redemption waits for its own notice, not one an earlier redemption showed
    await page.evaluate(() => { window.__toasts.length = 0; });
    await page.fill('#redeemURL', link);
    await page.click('#redeemBtn');
  };
  const hint = `請貼上付款完成頁的下載連結（${o}/velmora/dl/…）`;
  site.requests.length = 0;
  for (const link of [
    'https://evil.example/velmora/dl/xianhua-full', o.replace('http:', 'https:') + '/velmora/dl/xianhua-full',
    `${o}/velmora/dl/xianhua full`, `${o}/velmora/other/xianhua-full`, `${o}/velmora/dl/`, `${o}/velmora/dl`,
    `${o.replace('//', '//user@')}/velmora/dl/xianhua-full`, `${o}0/velmora/dl/xianhua-full`, `${o}/velmora/dl/%2e%2e`, '',
  ]) {
    await redeem(link);
    await waitToast(page, hint);
    await toasts(page);
  }
  assert.deepEqual(site.requests.filter(r => r.includes('/dl/')), []);

  const sampleId = (await records(page))[0].id;
  const cases = [
    // link, notice, records after (title / fileName / sample)
    [`  ${o}/velmora/dl/missing?book=xianhua  `, '這個連結已經用完了。請到zar網站的「找回下載」，或來信請我們重開', 1],
    [`${o}/velmora/dl/gone?book=xianhua`, '這個連結已經用完了。請到zar網站的「找回下載」，或來信請我們重開', 1],
    [`${o}/velmora/dl/broken?book=xianhua`, '下載失敗，請確認網路後再試', 1],
    [`${o}/velmora/dl/short-199?book=xianhua`, '下載失敗，請確認網路後再試', 1],
    [`${o}/velmora/dl/short-200?book=xianhua`, '《zar的書.epub》打不開，檔案可能損壞或有 DRM 加密', 1],
  ];
  for (const [link, notice, count] of cases) {
    await redeem(link);
    await waitToast(page, notice);
    await page.waitForFunction(() => !document.getElementById('redeemBtn').disabled);
    assert.equal((await records(page)).length, count, link);
    assert.equal(await page.inputValue("#redeemURL"), link, `${link}: the input is kept`);
  }
  assert.ok(site.requests.includes('/velmora/dl/missing?book=xianhua'));

  // a link without `book`: the purchase stays beside the sample, the entry is not owned
  await redeem(`${o}/velmora/dl/plain#receipt`);
  await waitToast(page, '買到的書放上書架了，謝謝你的支持');
  assert.equal(await page.inputValue('#redeemURL'), '');
  let recs = await records(page);
  assert.deepEqual(recs.map(r => [r.fileName, r.storeId, r.sample, r.source, r.status]).sort(), [
    ['zar的書.epub', '', false, 'zar', 'want'], ['閒話選（試讀）.epub', 'xianhua', true, 'zar', 'want']]);
  assert.deepEqual((await cardTexts(page))[0].buttons, ['購買 NT$120', '打開試讀本']);

  // with `book`: named by Content-Disposition, and the sample (record and file) is gone
  await redeem(`${o}/velmora/dl/xianhua-full?book=xianhua`);
  await waitToast(page, '買到的書放上書架了，謝謝你的支持');
  recs = await records(page);
  assert.deepEqual(recs.map(r => [r.fileName, r.storeId, r.sample]).sort(), [
    ['zar的書.epub', '', false], ['閒話選（zar 版）.epub', 'xianhua', false]]);
  assert.equal(await page.evaluate(id => window.__file(id), sampleId), null);
  assert.deepEqual((await cardTexts(page))[0].buttons, ['已在書架，打開來讀']);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('redeemBtn').textContent, document.getElementById('redeemBtn').disabled]),
    ['放進書架', false]);

  // while a download runs the button is disabled and says so
  await redeem(`${o}/velmora/dl/hang`);
  await page.waitForFunction(() => document.getElementById('redeemBtn').textContent === '下載中…');
  assert.equal(await page.evaluate(() => document.getElementById('redeemBtn').disabled), true);
  assert.deepEqual(page.errors, []);
});
