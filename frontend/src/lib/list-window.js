// Which rows of a long list are in the document: those in view, a few either side so
// scrolling and Tab find the next one ready, and the rows the page must keep wherever
// they are (the selected one, the focused one and its neighbours). Building a thousand
// rows costs more than a frame has; a screenful does not.

/**
 * Where each row starts and how tall all of them are, `gap` pixels apart.
 * @param {number[]} heights
 * @param {number} gap
 * @returns {{ tops: number[], height: number }}
 */
export function layoutRows(heights, gap) {
  const tops = new Array(heights.length);
  let y = 0;
  for (let i = 0; i < heights.length; i++) {
    tops[i] = y;
    y += heights[i] + gap;
  }
  return { tops, height: heights.length > 0 ? y - gap : 0 };
}

/**
 * The rows to build, ascending: those that reach into [from, to) (pixels from the
 * list's top), `overscan` more on each side, and the indexes in `keep` that exist.
 * @param {{ tops: number[] }} layout
 * @param {number[]} heights
 * @param {number} from
 * @param {number} to
 * @param {number} overscan
 * @param {number[]} [keep]
 * @returns {number[]}
 */
export function shownRows({ tops }, heights, from, to, overscan, keep = []) {
  const n = tops.length;
  // The first row whose bottom lies below `from`.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] <= from) lo = mid + 1;
    else hi = mid;
  }
  const first = Math.max(0, lo - overscan);
  // The first row that starts at or after `to`.
  hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] < to) lo = mid + 1;
    else hi = mid;
  }
  const end = Math.min(n, lo + overscan);
  const shown = [];
  for (let i = first; i < end; i++) shown.push(i);
  const extra = keep.filter((k) => Number.isInteger(k) && k >= 0 && k < n && (k < first || k >= end));
  if (extra.length === 0) return shown;
  return [...new Set([...shown, ...extra])].sort((a, b) => a - b);
}
