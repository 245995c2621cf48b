// Where a segment's words lie in its shown text, so the playing word can be lit and
// a click on a word can play from it.

// Pairs of [start, end) offsets into text, one pair per word; -1, -1 for a word not
// found there (the text was corrected, or the tool's tokens do not spell it).
export function wordOffsets(text, words) {
  const out = new Int32Array(2 * words.length).fill(-1);
  let at = 0;
  for (let k = 0; k < words.length; k++) {
    const w = String(words[k].text ?? '').trim();
    if (!w) continue;
    const i = text.indexOf(w, at);
    if (i < 0) continue;
    out[2 * k] = i;
    out[2 * k + 1] = i + w.length;
    at = i + w.length;
  }
  return out;
}

// The word whose text holds offset, or the one found before it (a click on a blank
// belongs to the word it follows); -1 before the first.
export function wordAtOffset(offsets, offset) {
  let found = -1;
  for (let k = 0; 2 * k < offsets.length; k++) {
    if (offsets[2 * k] < 0) continue;
    if (offsets[2 * k] > offset) break;
    found = k;
  }
  return found;
}

const norm = (t) => String(t ?? '').toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '');

// The segments with each flagged passage said once: a run of segments keeps its
// first; a segment that is one phrase said over and over keeps the phrase once.
export function withoutRepeats(segments, repeats) {
  const drop = new Set();
  const once = new Map();
  for (const r of repeats) {
    if (r.lastSegment > r.firstSegment) {
      for (let i = r.firstSegment + 1; i <= r.lastSegment; i++) drop.add(i);
    } else if (segments[r.firstSegment]) {
      once.set(r.firstSegment, onePhrase(segments[r.firstSegment]));
    }
  }
  const out = [];
  for (let i = 0; i < segments.length; i++) if (!drop.has(i)) out.push(once.get(i) ?? segments[i]);
  return out;
}

// The shortest run of words that, said again and again, makes the segment's text.
function onePhrase(seg) {
  const parts = String(seg.text).trim().split(/\s+/);
  const keys = parts.map(norm);
  for (let k = 1; k <= parts.length / 2; k++) {
    if (parts.length % k !== 0 || !keys.every((w, j) => w === keys[j % k])) continue;
    const kept = { ...seg, text: ' ' + parts.slice(0, k).join(' ') };
    const words = Array.isArray(seg.words) ? seg.words : [];
    if (words.length === parts.length) {
      kept.words = words.slice(0, k);
      kept.endMs = kept.words[k - 1].endMs;
    } else delete kept.words;
    return kept;
  }
  return seg;
}
