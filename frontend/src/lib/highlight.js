// Paints search hits into transcript rows. With the CSS Custom Highlight API
// a hit is a Range and the text nodes are never touched; without it each hit
// becomes a <mark>. A short search word can hit tens of thousands of times, so
// only the first hits are painted at once and the rest in later tasks, which
// keeps a keystroke within a frame; the current hit is painted at once.
import { hitOffsets, segmentOfHit } from './find.js';

export const HIT = 'lq-hit';
export const CURRENT = 'lq-current';
const FIRST_CHUNK = 300;
const CHUNK = 1500;

// textOf(i): the element of row i whose one text node holds segment i's text.
export function createMarker(textOf, prepared, win = globalThis.window) {
  const api = win?.CSS?.highlights && typeof win.Highlight === 'function' ? win.CSS.highlights : null;
  const paint = api ? rangePainter(textOf, win, api) : markPainter(textOf, win);
  let hits = null;
  let next = 0; // the next segment to paint
  let timer = null;

  const stop = () => {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
  };
  function step(budget) {
    const n = hits.first.length - 1;
    let painted = 0;
    for (; next < n && painted < budget; next++) {
      const count = hits.first[next + 1] - hits.first[next];
      if (count === 0) continue;
      paint.row(next, hitOffsets(prepared, hits, next));
      painted += count;
    }
    timer = next < n ? win.setTimeout(() => step(CHUNK), 0) : null;
  }

  return {
    paint(nextHits) {
      stop();
      paint.clear();
      hits = nextHits;
      next = 0;
      if (hits.count > 0) step(FIRST_CHUNK);
    },
    // Marks hit k as the current one; returns its segment, or -1.
    setCurrent(k) {
      paint.current(null);
      if (!hits || k < 0 || k >= hits.count) return -1;
      const i = segmentOfHit(hits, k);
      const offsets = hitOffsets(prepared, hits, i);
      const j = 2 * (k - hits.first[i]);
      if (!paint.painted(i)) paint.row(i, offsets);
      paint.current(i, j / 2, offsets[j], offsets[j + 1]);
      return i;
    },
    destroy() {
      stop();
      paint.destroy();
    },
  };
}

function rangePainter(textOf, win, registry) {
  const all = new win.Highlight();
  const current = new win.Highlight();
  current.priority = 1;
  registry.set(HIT, all);
  registry.set(CURRENT, current);
  const doc = win.document;
  let painted = new Set();
  // Live ranges are updated on every change anywhere in the document, which
  // with tens of thousands of them slows every later keystroke; static ones
  // are not (the rows' text never changes while they are painted).
  const range =
    typeof win.StaticRange === 'function'
      ? (node, startOffset, endOffset) => new win.StaticRange({ startContainer: node, startOffset, endContainer: node, endOffset })
      : (node, start, end) => {
          const r = doc.createRange();
          r.setStart(node, start);
          r.setEnd(node, end);
          return r;
        };
  return {
    row(i, offsets) {
      const node = textOf(i).firstChild;
      if (!node) return;
      for (let j = 0; j < offsets.length; j += 2) all.add(range(node, offsets[j], offsets[j + 1]));
      painted.add(i);
    },
    painted: (i) => painted.has(i),
    current(i, _nth, start, end) {
      current.clear();
      const node = i === null ? null : textOf(i).firstChild;
      if (node) current.add(range(node, start, end));
    },
    clear() {
      all.clear();
      current.clear();
      painted = new Set();
    },
    destroy() {
      if (registry.get(HIT) === all) registry.delete(HIT);
      if (registry.get(CURRENT) === current) registry.delete(CURRENT);
    },
  };
}

function markPainter(textOf, win) {
  const doc = win.document;
  let marked = new Set();
  let currentMark = null;
  return {
    row(i, offsets) {
      const el = textOf(i);
      const text = el.textContent;
      const frag = doc.createDocumentFragment();
      let at = 0;
      for (let j = 0; j < offsets.length; j += 2) {
        frag.append(text.slice(at, offsets[j]));
        const m = doc.createElement('mark');
        m.className = HIT;
        m.textContent = text.slice(offsets[j], offsets[j + 1]);
        frag.append(m);
        at = offsets[j + 1];
      }
      frag.append(text.slice(at));
      el.replaceChildren(frag);
      marked.add(i);
    },
    painted: (i) => marked.has(i),
    current(i, nth) {
      currentMark?.classList.remove(CURRENT);
      currentMark = i === null ? null : (textOf(i).querySelectorAll('mark')[nth] ?? null);
      currentMark?.classList.add(CURRENT);
    },
    clear() {
      for (const i of marked) {
        const el = textOf(i);
        el.textContent = el.textContent; // one plain text node again
      }
      marked = new Set();
      currentMark = null;
    },
    destroy() {},
  };
}
