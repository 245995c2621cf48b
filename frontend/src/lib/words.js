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
