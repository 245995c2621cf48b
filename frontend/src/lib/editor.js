// Corrections to a transcript's segments. Each change takes the segments and gives
// new ones (the old array and its segments are never changed, so a history can keep
// them), or null when the change cannot be made there.
import { wordOffsets } from './words.js';

// How far one nudge moves a segment's start or end.
export const NUDGE_MS = 100;

const lead = (text) => /^\s*/.exec(String(text ?? ''))[0];
const chars = (s) => [...s].length;

function withWords(seg, words) {
  const out = { ...seg };
  if (words.length > 0) out.words = words;
  else delete out.words;
  return out;
}

// Word times kept inside the segment's own.
function clampWords(seg) {
  if (!Array.isArray(seg.words)) return seg;
  const lo = seg.startMs;
  const hi = seg.endMs;
  const words = seg.words.map((w) => {
    const startMs = Math.min(Math.max(w.startMs, lo), hi);
    const endMs = Math.min(Math.max(w.endMs, startMs), hi);
    return startMs === w.startMs && endMs === w.endMs ? w : { ...w, startMs, endMs };
  });
  return { ...seg, words };
}

/**
 * Segment i with the text the user typed; the leading blank the recogniser writes is
 * kept. Blank text changes nothing (deleting is its own step).
 * @param {import('./contract.js').Segment[]} segments
 */
export function editText(segments, i, text) {
  const seg = segments[i];
  const typed = String(text ?? '').trim();
  if (!seg || typed === '' || typed === String(seg.text ?? '').trim()) return null;
  const out = segments.slice();
  out[i] = { ...seg, text: lead(seg.text) + typed };
  return out;
}

/**
 * Segment i cut in two at offset, a place in its trimmed text. The cut's time is the
 * start of the first word after it where the recogniser gave word times that still
 * spell the text, else shared out by characters.
 */
export function splitAt(segments, i, offset) {
  const seg = segments[i];
  if (!seg) return null;
  const text = String(seg.text ?? '').trim();
  const left = text.slice(0, offset).trimEnd();
  const right = text.slice(offset).trimStart();
  if (left === '' || right === '') return null;
  const words = Array.isArray(seg.words) ? seg.words : [];
  const at = wordOffsets(text, words);
  // The first word that starts at or after the cut, when every word is found.
  let first = -1;
  if (words.length > 0 && !at.includes(-1)) first = words.findIndex((_, k) => at[2 * k] >= offset);
  let leftEnd;
  let rightStart;
  let leftWords = [];
  let rightWords = [];
  if (first > 0) {
    leftWords = words.slice(0, first);
    rightWords = words.slice(first);
    rightStart = rightWords[0].startMs;
    leftEnd = Math.min(leftWords[leftWords.length - 1].endMs, rightStart);
  } else {
    const span = Math.max(0, seg.endMs - seg.startMs);
    const cut = seg.startMs + Math.round((span * chars(text.slice(0, offset))) / Math.max(1, chars(text)));
    leftEnd = rightStart = cut;
  }
  const p = lead(seg.text);
  const out = segments.slice();
  out.splice(
    i,
    1,
    withWords({ ...seg, endMs: leftEnd, text: p + left }, leftWords),
    withWords({ ...seg, startMs: rightStart, text: p + right }, rightWords),
  );
  return out;
}

/** Segment i and the one after it as one. */
export function mergeNext(segments, i) {
  const a = segments[i];
  const b = segments[i + 1];
  if (!a || !b) return null;
  const at = String(a.text ?? '').trimEnd();
  const bt = String(b.text ?? '').trim();
  // Scripts written without blanks (the recogniser writes none before their words) join without one.
  const sep = at.trim() === '' || bt === '' || !/^\s/.test(String(b.text ?? '')) ? '' : ' ';
  const words = [...(Array.isArray(a.words) ? a.words : []), ...(Array.isArray(b.words) ? b.words : [])];
  const merged = withWords(
    { ...a, startMs: Math.min(a.startMs, b.startMs), endMs: Math.max(a.endMs, b.endMs), text: at + sep + bt },
    // Half the words would light the wrong ones: both halves had them, or neither keeps them.
    Array.isArray(a.words) && Array.isArray(b.words) ? words : [],
  );
  const out = segments.slice();
  out.splice(i, 2, merged);
  return out;
}

/**
 * Segment i's start or end moved by ms, stopping at its neighbours, at 0 and at
 * maxMs (the media's length, when known), and never past its own other end.
 * @param {'start' | 'end'} edge
 */
export function nudge(segments, i, edge, ms, maxMs = Infinity) {
  const seg = segments[i];
  if (!seg || ms === 0) return null;
  const prevEnd = i > 0 ? segments[i - 1].endMs : 0;
  const nextStart = i + 1 < segments.length ? segments[i + 1].startMs : maxMs > 0 ? maxMs : Infinity;
  let { startMs, endMs } = seg;
  if (edge === 'start') {
    const to = Math.min(Math.max(startMs + ms, prevEnd), endMs - 1);
    // A bound already crossed (the recogniser's segments may overlap) only lets it move away.
    if (ms < 0 ? to >= startMs : to <= startMs) return null;
    startMs = to;
  } else {
    const to = Math.max(Math.min(endMs + ms, nextStart), startMs + 1);
    if (ms < 0 ? to >= endMs : to <= endMs) return null;
    endMs = to;
  }
  const out = segments.slice();
  out[i] = clampWords({ ...seg, startMs, endMs });
  return out;
}

/** Without segment i. */
export function remove(segments, i) {
  if (!segments[i]) return null;
  const out = segments.slice();
  out.splice(i, 1);
  return out;
}

/**
 * A transcript's corrections as a line of versions: each change adds one after the
 * current and drops what was undone; saving marks the current one as what the files
 * hold, so undoing past a save makes the corrections unsaved again.
 */
export class History {
  /** @param {import('./contract.js').Segment[]} segments what the files hold */
  constructor(segments) {
    this.versions = [segments];
    this.at = 0;
    this.savedAt = 0;
  }
  get segments() {
    return this.versions[this.at];
  }
  get unsaved() {
    return this.at !== this.savedAt;
  }
  get canUndo() {
    return this.at > 0;
  }
  get canRedo() {
    return this.at < this.versions.length - 1;
  }
  /** @param {import('./contract.js').Segment[] | null} next */
  apply(next) {
    if (!next) return false;
    // The saved version, once undone and replaced, is no longer in the line.
    if (this.savedAt > this.at) this.savedAt = -1;
    this.versions.length = this.at + 1;
    this.versions.push(next);
    this.at++;
    return true;
  }
  undo() {
    if (!this.canUndo) return false;
    this.at--;
    return true;
  }
  redo() {
    if (!this.canRedo) return false;
    this.at++;
    return true;
  }
  /** The current version is what the files hold now. */
  saved() {
    this.savedAt = this.at;
  }
}
