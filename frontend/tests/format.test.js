import { describe, expect, it } from 'vitest';
import { formatDuration, formatSize, formatTimestamp, percentOf, shownName } from '../src/lib/format.js';

const rules = { formatSize, formatDuration, formatTimestamp, formatElapsed: (ms) => formatDuration(ms, 'elapsed') };

// The documented examples first, then the boundaries and halves around them.
const cases = [
  ['formatSize', 1023, '1023 B'],
  ['formatSize', 1024, '1 KB'],
  ['formatSize', 2560, '3 KB'],
  ['formatSize', 1048575, '1024 KB'],
  ['formatSize', 1048576, '1.0 MB'],
  ['formatSize', 147951465, '141.1 MB'],
  ['formatSize', 1081140203, '1.01 GB'],
  ['formatSize', 3095033483, '2.88 GB'],
  ['formatDuration', 400, '0 s'],
  ['formatDuration', 59499, '59 s'],
  ['formatDuration', 59500, '1 min'],
  ['formatDuration', 125000, '2 min 5 s'],
  ['formatDuration', 3600000, '1 h 0 min'],
  ['formatDuration', 5430000, '1 h 30 min'],
  ['formatDuration', 7199999, '2 h 0 min'],
  ['formatTimestamp', 0, '00:00'],
  ['formatTimestamp', 65999, '01:05'],
  ['formatTimestamp', 3600000, '1:00:00'],
  ['formatTimestamp', 36125000, '10:02:05'],
  ['formatElapsed', 0, '0 s'],
  ['formatElapsed', 59500, '1 m 0 s'],
  ['formatElapsed', 3723000, '62 m 3 s'],

  ['formatSize', undefined, ''],
  ['formatSize', null, ''],
  ['formatSize', 0, '0 B'],
  ['formatSize', 1536, '2 KB'], // 1.5 KB, half up
  ['formatSize', 1310720, '1.3 MB'], // exactly 1.25 MB, half up
  ['formatSize', 1073741823, '1024.0 MB'],
  ['formatSize', 1073741824, '1.00 GB'],
  ['formatSize', 1207959552, '1.13 GB'], // exactly 1.125 GB, half up
  ['formatDuration', 0, ''],
  ['formatDuration', undefined, ''],
  ['formatDuration', 499, '0 s'],
  ['formatDuration', 500, '1 s'],
  ['formatDuration', 61000, '1 min 1 s'],
  ['formatDuration', 3599499, '59 min 59 s'],
  ['formatDuration', 3599500, '1 h 0 min'],
  ['formatTimestamp', 3725000, '1:02:05'],
  ['formatTimestamp', 59999, '00:59'],
  ['formatTimestamp', 3599999, '59:59'],
  ['formatElapsed', undefined, ''],
  ['formatElapsed', 499, '0 s'],
  ['formatElapsed', 500, '1 s'],
  ['formatElapsed', 59499, '59 s'],
  ['formatElapsed', 7200000, '120 m 0 s'],
];

describe('formatting rules', () => {
  it.each(cases)('%s(%s) is "%s"', (rule, input, out) => {
    expect(rules[rule](input)).toBe(out);
  });
});

describe('percentOf', () => {
  it.each([
    [0, 0],
    [0.02, 2],
    [0.125, 13],
    [0.47, 47],
    [1, 100],
    [1.3, 100],
    [undefined, 0],
  ])('%s gives %s', (fraction, pct) => {
    expect(percentOf(fraction)).toBe(pct);
  });
});

describe('shownName', () => {
  it.each([
    ['/m/Grüße 日本.mp3', '/m/Grüße 日本.mp3'],
    ['/m/bad\uF7FFname.mp3', '/m/bad\uFFFDname.mp3'],
    ['\uF7E6\uF797.wav', '\uFFFD\uFFFD.wav'], // one per byte, as the backend's texts
    ['\uF7EF\uF79F\uF7BF', '\uF7FF'], // a real character of the escape range
    ['\uF7EF\uF79E', '\uFFFD\uFFFD'], // its bytes cut short
    ['\uF700\uF77F', '\uF700\uF77F'], // stands for no byte
    ['', ''],
    [undefined, ''],
  ])('%j shows as %j', (text, shown) => {
    expect(shownName(text)).toBe(shown);
  });
});
