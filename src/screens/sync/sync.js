// The 同步 screen: the settings of the user's WebDAV server (address, user, password or app
// token, folder; the password goes to the host and is never shown again), 測試連線 with the
// host's answer in words, 立即同步, 停止同步, 下載所有書籍, and the status of synchronisation:
// here in full, in the sidebar as one line (when the last pass finished and what it did, a pass
// running with its progress, a slow server, an error).
import {
  configureSync, onSyncStatus, syncNow, syncStatus, testSync, turnSyncOff,
} from '../../library/sync/service.js';
import { store } from '../../library/db.js';
import { $, toast } from '../ui.js';

/** The folder used when the field is left empty. */
export const DEFAULT_FOLDER = '硯舟閣';

/** @param {string} id */
const input = id => /** @type {HTMLInputElement} */ ($(id));

/**
 * "12:03" for today, "12月3日 12:03" for another day.
 * @param {number} at
 */
function whenText(at) {
  const d = new Date(at);
  const p2 = (/** @type {number} */ n) => String(n).padStart(2, '0');
  const time = `${p2(d.getHours())}:${p2(d.getMinutes())}`;
  return d.toDateString() === new Date().toDateString() ? time : `${d.getMonth() + 1}月${d.getDate()}日 ${time}`;
}

/**
 * The status in words: the long form for the screen, the short one for the sidebar.
 * @param {import('../../library/sync/service.js').SyncStatus} s
 */
export function statusText(s) {
  if (s.state === 'off') return { long: '還沒有設定同步。', short: '' };
  const moving = s.progress && s.progress.total ? `（${s.progress.done}／${s.progress.total}）` : '';
  if (s.state === 'running') {
    const text = s.slow ? `同步中，伺服器回應很慢…${moving}` : `同步中…${moving}`;
    return { long: text, short: text };
  }
  const last = s.last ? `上次同步 ${whenText(s.last.at)}：${s.last.text}` : '還沒有同步過';
  if (s.state === 'error' && s.error) return { long: `${s.error.message}。${last}`, short: `同步沒有完成：${s.error.message}` };
  return { long: last, short: s.last ? `已同步 ${whenText(s.last.at)}` : '' };
}

/** Fills the form from the settings the host keeps (never a password). */
function fillForm() {
  const c = syncStatus().config;
  input('#syncURL').value = c?.url ?? '';
  input('#syncUser').value = c?.user ?? '';
  input('#syncPassword').value = '';
  input('#syncPassword').placeholder = c?.hasPassword ? '已保存（要換才需要填）' : '';
  input('#syncFolder').value = c?.folder || DEFAULT_FOLDER;
  input('#syncAll').checked = !!store.get('syncDownloadAll', false);
}

/** The settings as typed (an empty password keeps the saved one). */
function typed() {
  /** @type {{ url: string, user: string, folder: string, password?: string }} */
  const s = {
    url: input('#syncURL').value.trim(),
    user: input('#syncUser').value.trim(),
    folder: input('#syncFolder').value.trim() || DEFAULT_FOLDER,
  };
  const password = input('#syncPassword').value;
  if (password) s.password = password;
  return s;
}

/**
 * The words of a refusal for the reader: the host names the command and the field before them
 * ("sync.test: user: 請填寫帳號"), which is for the log, not for the form.
 * @param {unknown} e
 */
export function refusalText(e) {
  const text = e instanceof Error ? e.message : String(e);
  return text.replace(/^sync\.[a-z_]+: (?:[A-Za-z]+: )?/, '');
}

/** @param {string} text @param {'good' | 'bad' | ''} kind */
function answer(text, kind) {
  const p = $('#syncAnswer');
  if (!p) return;
  p.textContent = text;
  p.className = `sync-answer${kind ? ` ${kind}` : ''}`;
}

/** Draws the status on the screen and in the sidebar. */
function drawStatus() {
  const s = syncStatus();
  const { long, short } = statusText(s);
  const status = $('#syncStatus');
  if (status) status.textContent = long;
  const line = $('#syncLine');
  if (line) {
    line.textContent = short;
    line.hidden = !short;
    line.classList.toggle('error', s.state === 'error');
  }
  const bar = /** @type {HTMLProgressElement | null} */ ($('#syncProgress'));
  if (bar) {
    bar.hidden = !s.progress;
    if (s.progress?.total) {
      bar.max = s.progress.total;
      bar.value = s.progress.done;
    } else bar.removeAttribute('value');
  }
  const on = s.state !== 'off';
  const run = $('#syncRun');
  if (run) {
    run.hidden = !on;
    /** @type {HTMLButtonElement} */ (run).disabled = s.state === 'running';
  }
  const off = $('#syncOff');
  if (off) off.hidden = !on;
  // a new trouble is told once; the status line keeps showing it
  if (s.state === 'error' && s.error?.fresh) {
    s.error.fresh = false;
    toast(s.error.message, 5000);
  }
}

/**
 * Sets the sync screen up once at page start.
 * @returns {{ show: () => void }}
 */
export function initSyncScreen() {
  onSyncStatus(drawStatus);
  drawStatus();
  const form = /** @type {HTMLFormElement | null} */ ($('#syncForm'));
  const busy = (/** @type {boolean} */ on) => {
    for (const id of ['#syncTest', '#syncSave']) /** @type {HTMLButtonElement} */ ($(id)).disabled = on;
  };
  $('#syncTest')?.addEventListener('click', async () => {
    busy(true);
    answer('測試中…', '');
    try {
      const r = await testSync(typed());
      answer(r?.ok ? (r.message || '連線成功，可以同步。') : (r?.message || '連不上伺服器'), r?.ok ? 'good' : 'bad');
    } catch (e) {
      console.warn('velmora: sync test refused', e);
      answer(refusalText(e), 'bad');
    } finally {
      busy(false);
    }
  });
  form?.addEventListener('submit', async e => {
    e.preventDefault();
    busy(true);
    answer('儲存中…', '');
    try {
      const r = await configureSync(typed());
      input('#syncPassword').value = '';
      fillForm();
      answer(r?.secretStore === 'file'
        ? '已儲存。這台電腦沒有密碼管理服務，密碼存在只有你能讀的檔案裡。'
        : '已儲存，密碼交給系統的密碼管理保存。', 'good');
    } catch (err) {
      console.warn('velmora: sync settings refused', err);
      answer(refusalText(err), 'bad');
    } finally {
      busy(false);
    }
  });
  $('#syncAll')?.addEventListener('change', () => {
    store.set('syncDownloadAll', input('#syncAll').checked);
    if (input('#syncAll').checked) syncNow();
  });
  $('#syncRun')?.addEventListener('click', () => { syncNow(); });
  $('#syncOff')?.addEventListener('click', async () => {
    await turnSyncOff();
    fillForm();
    answer('已停止同步。這台電腦上的書和筆記都留著。', '');
  });
  return {
    show() {
      fillForm();
      drawStatus();
    },
  };
}
