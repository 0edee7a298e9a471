// The figure every benchmark quotes: the median of its timed runs.

/** @param {number[]} xs @returns {number} */
export const median = xs => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
