import { describe, expect, it } from 'vitest';
import { copiedText, copyLabel, findHits, hitLine, hitOffsets, prepareTexts, segmentOfHit } from '../src/lib/find.js';

const seg = (text) => ({ startMs: 0, endMs: 1, text });

// Every hit as [segment, hit text as shown], in reading order.
function allHits(segments, search) {
  const p = prepareTexts(segments);
  const h = findHits(p, search);
  const out = [];
  for (let k = 0; k < h.count; k++) {
    const i = segmentOfHit(h, k);
    const off = hitOffsets(p, h, i);
    const j = 2 * (k - h.first[i]);
    out.push([i, p.texts[i].slice(off[j], off[j + 1])]);
  }
  return { h, out };
}

describe('find', () => {
  it.each([
    ['no search shows everything and has no hits', ['a', 'b'], '  ', null, []],
    ['case-insensitive, trimmed needle, offsets in the trimmed text', ['  Hello hello ', 'x', 'HELLO'], ' hello ', [1, 0, 1], [[0, 'Hello'], [0, 'hello'], [2, 'HELLO']]],
    ['hits do not overlap', ['aaaa'], 'aa', [1], [[0, 'aa'], [0, 'aa']]],
    ['inner spaces count', ['good morning', 'good  morning'], 'good m', [1, 0], [[0, 'good m']]],
    ['nothing matches', ['a', 'b'], 'zebra', [0, 0], []],
    ['lower-casing that changes the length still marks the shown text', ['İstanbul İst'], 'i̇st', [1], [[0, 'İst'], [0, 'İst']]],
  ])('%s', (_, texts, search, shown, hits) => {
    const { h, out } = allHits(texts.map(seg), search);
    expect(h.shown === null ? null : [...h.shown]).toEqual(shown);
    expect(out).toEqual(hits);
    expect(h.count).toBe(hits.length);
  });

  it('segmentOfHit skips segments without hits', () => {
    const { out } = allHits(['x a', 'none', 'none', 'a a', 'none', 'a'].map(seg), 'a');
    expect(out.map(([i]) => i)).toEqual([0, 3, 3, 5]);
  });

  it('hit line and copy follow what is shown', () => {
    expect([hitLine(0, 35), hitLine(2, 35), hitLine(0, 0)]).toEqual(['1 of 35', '3 of 35', 'No matches']);
    const segments = [' Hello there ', 'general', ' hello again'].map(seg);
    const result = { text: ' Hello there\ngeneral\nhello again\n', segments };
    const p = prepareTexts(segments);
    const all = findHits(p, '');
    expect([copiedText(result, p, all), copyLabel(all)]).toEqual([result.text, 'Copy text']);
    const two = findHits(p, 'HELLO');
    expect([copiedText(result, p, two), copyLabel(two)]).toEqual(['Hello there\nhello again', 'Copy 2 segments']);
    const one = findHits(p, 'general');
    expect(copyLabel(one)).toBe('Copy 1 segment');
    expect(copiedText({}, prepareTexts([]), findHits(prepareTexts([]), ''))).toBe('');
  });
});
