// Search in a transcript: which segments are shown and where the hits lie,
// in reading order. Typing runs this once per keystroke over every segment,
// so it only counts hits per segment; their offsets in a segment's trimmed
// text are found again when that segment is painted.
import { t } from './i18n/index.svelte.js';

export function prepareTexts(segments) {
  const texts = segments.map((s) => String(s.text ?? '').trim());
  return { texts, lowers: texts.map((t) => t.toLowerCase()) };
}

// hits.first[i] is the number of hits before segment i, so segment i holds
// hits first[i] .. first[i + 1] - 1; shown is null without a search.
export function findHits({ texts, lowers }, search) {
  const needle = search.trim().toLowerCase();
  const n = texts.length;
  if (!needle) return { needle, shown: null, shownCount: n, count: 0, first: null };
  const shown = new Uint8Array(n);
  const first = new Int32Array(n + 1);
  let shownCount = 0;
  let count = 0;
  for (let i = 0; i < n; i++) {
    first[i] = count;
    const lower = lowers[i];
    let at = lower.indexOf(needle);
    if (at < 0) continue;
    shown[i] = 1;
    shownCount++;
    if (lower.length === texts[i].length) {
      for (; at >= 0; at = lower.indexOf(needle, at + needle.length)) count++;
    } else {
      count += offsetsIn(texts[i], lower, needle).length / 2;
    }
  }
  first[n] = count;
  return { needle, shown, shownCount, count, first };
}

function offsetsIn(text, lower, needle) {
  const out = [];
  if (lower.length === text.length) {
    for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
      out.push(at, at + needle.length);
    }
    return out;
  }
  // Lower-casing changed the length (e.g. "İ" became two code units), so
  // offsets in the lower-case text do not fit the text shown: lower-case it
  // character by character and map each position back to its character.
  let folded = '';
  const from = [];
  for (let at = 0; at < text.length; ) {
    const ch = String.fromCodePoint(text.codePointAt(at));
    const low = ch.toLowerCase();
    folded += low;
    for (let j = 0; j < low.length; j++) from.push(at);
    at += ch.length;
  }
  from.push(text.length);
  const end = (p) => (p < from.length - 1 ? from[p] : text.length);
  for (let at = folded.indexOf(needle); at >= 0; at = folded.indexOf(needle, at + needle.length)) {
    // A hit ending inside a character's lower-case form takes the whole character.
    let stop = at + needle.length;
    while (stop < folded.length && from[stop] === from[stop - 1]) stop++;
    out.push(from[at], end(stop));
  }
  return out;
}

// Start and end offsets of segment i's hits, flat: [s0, e0, s1, e1, ...].
export function hitOffsets({ texts, lowers }, hits, i) {
  if (!hits.shown?.[i]) return [];
  return offsetsIn(texts[i], lowers[i], hits.needle);
}

// The segment that holds hit k.
export function segmentOfHit(hits, k) {
  let lo = 0;
  let hi = hits.first.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (hits.first[mid] <= k) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export function hitLine(current, count) {
  return count === 0 ? t('results.noMatches') : t('results.hit', { current: current + 1, count });
}

// The text "Copy text" writes: the whole transcript, or with a filter the
// shown segments, one per line.
export function copiedText(result, prepared, hits) {
  if (!hits.shown) return result.text ?? '';
  return prepared.texts.filter((_, i) => hits.shown[i]).join('\n');
}

export function copyLabel(hits) {
  if (!hits.shown) return t('results.copyText');
  return t('results.copySegments', { count: hits.shownCount });
}
