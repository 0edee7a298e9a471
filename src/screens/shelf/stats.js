// The reading figures at the foot of the sidebar: minutes read today and the reading streak.
import { readingFigures } from '../../library/stats.js';
import { $ } from '../ui.js';

/** Draws today's minutes and the reading streak into the sidebar element `stats`. */
export function renderStats() {
  const el = $('#stats');
  if (!el) return;
  const { minutes, streak } = readingFigures();
  el.innerHTML = `今天讀了 <b>${minutes}</b> 分鐘<br>`
    + (streak >= 1 ? `連續閱讀第 <b>${streak}</b> 天` : '今天讀滿一分鐘，開始連續紀錄');
}
