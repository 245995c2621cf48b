// Corrections to a transcript's segments: each change on its own, and the line of
// versions that undo, redo and saving move along.
import { describe, expect, it } from 'vitest';
import { History, editText, mergeNext, nudge, remove, splitAt } from '../src/lib/editor.js';

const w = (startMs, endMs, text) => ({ startMs, endMs, text });
// " Hello big world." with word times; a pause between "big" and "world."
const worded = {
  startMs: 1000,
  endMs: 4000,
  text: ' Hello big world.',
  words: [w(1000, 1500, ' Hello'), w(1500, 2000, ' big'), w(3000, 4000, ' world.')],
};
const plain = w(0, 1000, ' abcd efgh');
const three = [w(0, 1000, ' One.'), w(1000, 2000, ' Two.'), w(2500, 3000, ' Three.')];
const times = (segs) => segs.map((s) => [s.startMs, s.endMs]);

describe('editing a text', () => {
  it.each([
    ['replaced, its leading blank kept', ' Two!  ', ' Two!'],
    ['unchanged', 'Two.', null],
    ['blank', '   ', null],
  ])('%s', (_, typed, text) => {
    const out = editText(three, 1, typed);
    expect(out && out[1].text).toBe(text);
    if (out) expect(out[0]).toBe(three[0]);
  });

  it('keeps the segment without a leading blank as it was written', () => {
    expect(editText([w(0, 1, '你好')], 0, '你们好')[0].text).toBe('你们好');
  });
});

describe('splitting at the caret', () => {
  it.each([
    // [segment, offset, texts, times, words per part]
    ['at a word with times: the pause stays between', worded, 10, ['Hello big', 'world.'], [[1000, 2000], [3000, 4000]], [2, 1]],
    ['inside a word: the word after the caret starts the second', worded, 8, ['Hello bi', 'g world.'], [[1000, 2000], [3000, 4000]], [2, 1]],
    ['without word times: by characters', plain, 4, ['abcd', 'efgh'], [[0, 444], [444, 1000]], [0, 0]],
    ['CJK by characters, not bytes', w(0, 900, '今日は晴れ'), 3, ['今日は', '晴れ'], [[0, 540], [540, 900]], [0, 0]],
  ])('%s', (_, seg, offset, texts, ts, wordCounts) => {
    const out = splitAt([seg], 0, offset);
    expect(out.map((s) => s.text.trim())).toEqual(texts);
    expect(times(out)).toEqual(ts);
    expect(out.map((s) => s.words?.length ?? 0)).toEqual(wordCounts);
  });

  it('falls back to characters once the words no longer spell the corrected text', () => {
    const corrected = editText([worded], 0, 'Hello large world.');
    const out = splitAt(corrected, 0, 11);
    expect(out.map((s) => s.text.trim())).toEqual(['Hello large', 'world.']);
    // 11 of 18 characters into three seconds.
    expect(times(out)).toEqual([[1000, 2833], [2833, 4000]]);
    expect(out.some((s) => s.words)).toBe(false);
  });

  it.each([0, 16, 99])('refuses a cut that leaves one part empty (offset %i)', (offset) => {
    expect(splitAt([worded], 0, offset)).toBe(null);
  });
});

describe('merging with the next', () => {
  it('joins texts, times and words', () => {
    const [a, b] = splitAt([worded], 0, 10);
    const out = mergeNext([a, b, three[2]], 0);
    expect(out).toHaveLength(2);
    expect(out[0]).toEqual(worded);
    expect(out[1]).toBe(three[2]);
  });

  it.each([
    ['Latin with blanks', [w(0, 1, ' One.'), w(2, 3, ' Two.')], ' One. Two.'],
    ['a script written without blanks', [w(0, 1, '今日は'), w(2, 3, '晴れ')], '今日は晴れ'],
  ])('%s', (_, segs, text) => {
    expect(mergeNext(segs, 0)[0].text).toBe(text);
  });

  it('drops the words when only one side had them; the last segment has nothing to merge with', () => {
    expect(mergeNext([worded, w(4000, 5000, ' Bye.')], 0)[0].words).toBeUndefined();
    expect(mergeNext(three, 2)).toBe(null);
  });
});

describe('nudging start and end', () => {
  it.each([
    // [segment, edge, by, times of all three afterwards or null]
    [1, 'start', 100, [[0, 1000], [1100, 2000], [2500, 3000]]],
    [1, 'start', -100, null], // touches the end before it
    [1, 'end', 100, [[0, 1000], [1000, 2100], [2500, 3000]]],
    [1, 'end', -100, [[0, 1000], [1000, 1900], [2500, 3000]]],
    [0, 'start', -100, null], // at 0
    [2, 'start', -600, [[0, 1000], [1000, 2000], [2000, 3000]]], // stops at its neighbour
    [2, 'end', 100, [[0, 1000], [1000, 2000], [2500, 3050]]], // stops at the media's end
    [2, 'start', 1000, [[0, 1000], [1000, 2000], [2999, 3000]]], // never past its own end
  ])('segment %i %s by %i', (i, edge, by, expected) => {
    const out = nudge(three, i, edge, by, 3050);
    expect(out && times(out)).toEqual(expected);
  });

  it('moves clear of a neighbour it already overlaps, never further in', () => {
    const overlapping = [w(0, 1200, ' a'), w(1000, 2000, ' b')];
    expect(nudge(overlapping, 1, 'start', -100)).toBe(null);
    expect(times(nudge(overlapping, 1, 'start', 100))).toEqual([[0, 1200], [1200, 2000]]);
  });

  it('keeps the word times inside the segment', () => {
    const out = nudge([worded], 0, 'start', 700);
    expect(out[0].words.map((x) => [x.startMs, x.endMs])).toEqual([[1700, 1700], [1700, 2000], [3000, 4000]]);
  });
});

describe('deleting', () => {
  it('removes the one segment, and refuses one that is not there', () => {
    expect(remove(three, 1).map((s) => s.text)).toEqual([' One.', ' Three.']);
    expect(remove(three, 3)).toBe(null);
  });
});

describe('undo, redo and saving', () => {
  // Each step: an action and what is expected after it: [text of segment 0, unsaved, canUndo, canRedo].
  const steps = {
    'edit, undo, redo': [
      ['edit A', 'A', true, true, false],
      ['undo', 'One.', false, false, true],
      ['redo', 'A', true, true, false],
    ],
    'undo after a save makes it unsaved; redo brings the saved version back': [
      ['edit A', 'A', true, true, false],
      ['save', 'A', false, true, false],
      ['undo', 'One.', true, false, true],
      ['redo', 'A', false, true, false],
    ],
    'a new change after undoing past a save drops the redo and stays unsaved': [
      ['edit A', 'A', true, true, false],
      ['save', 'A', false, true, false],
      ['undo', 'One.', true, false, true],
      ['edit B', 'B', true, true, false],
      ['undo', 'One.', true, false, true],
    ],
    'a refused change adds no version': [
      ['edit One.', 'One.', false, false, false],
      ['undo', 'One.', false, false, false],
    ],
  };
  it.each(Object.entries(steps))('%s', (_, list) => {
    const h = new History(three);
    for (const [action, text, unsaved, canUndo, canRedo] of list) {
      if (action === 'undo') h.undo();
      else if (action === 'redo') h.redo();
      else if (action === 'save') h.saved();
      else h.apply(editText(h.segments, 0, action.slice(5)));
      expect([h.segments[0].text.trim(), h.unsaved, h.canUndo, h.canRedo], action).toEqual([text, unsaved, canUndo, canRedo]);
    }
  });

  it('gives back the very segments of each version', () => {
    const h = new History(three);
    h.apply(remove(three, 0));
    h.undo();
    expect(h.segments).toBe(three);
  });
});
