import { describe, expect, it } from 'vitest';
import { Playback, segmentAt } from '../src/lib/playback.svelte.js';

const segs = [
  { startMs: 0, endMs: 2000 },
  { startMs: 2020, endMs: 4000 },
  { startMs: 6000, endMs: 9000 },
];

describe('segment at a position', () => {
  it.each([
    [-1, -1],
    [0, 0],
    [2019, 0],
    [2020, 1],
    [5000, 1], // a pause between segments keeps the earlier one
    [6000, 2],
    [99999, 2],
  ])('at %i ms the segment is %i', (ms, i) => {
    expect(segmentAt(segs, ms)).toBe(i);
  });

  it('an empty transcript has none', () => {
    expect(segmentAt([], 100)).toBe(-1);
  });
});

// Enough of a media element to drive the player: events, time, play and pause.
function fakeMedia({ refusePlay = false } = {}) {
  const handlers = new Map();
  const el = {
    src: '',
    paused: true,
    currentTime: 0,
    duration: NaN,
    addEventListener: (n, f) => handlers.set(n, [...(handlers.get(n) ?? []), f]),
    removeEventListener: (n, f) => handlers.set(n, (handlers.get(n) ?? []).filter((g) => g !== f)),
    removeAttribute: (a) => a === 'src' && (el.src = ''),
    fire: (n) => (handlers.get(n) ?? []).forEach((f) => f()),
    listeners: () => [...handlers.values()].reduce((n, l) => n + l.length, 0),
    load() {},
    play() {
      if (refusePlay) return Promise.reject(new DOMException('no gesture', 'NotAllowedError'));
      el.paused = false;
      el.fire('play');
      return Promise.resolve();
    },
    pause() {
      if (el.paused) return;
      el.paused = true;
      el.fire('pause');
    },
  };
  return el;
}

describe('player', () => {
  it('follows the element from loading to ready, and plays, pauses, seeks and skips within the length', () => {
    const p = new Playback();
    const el = fakeMedia();
    const detach = p.attach(el, 'http://127.0.0.1:1/media/h');
    expect([el.src, p.status, p.usable]).toEqual(['http://127.0.0.1:1/media/h', 'loading', true]);
    el.duration = 9.3;
    el.fire('loadedmetadata');
    expect([p.status, p.durationMs]).toEqual(['ready', 9300]);

    p.toggle();
    expect(p.playing).toBe(true);
    el.currentTime = 1.2345;
    el.fire('timeupdate');
    expect(p.currentMs).toBe(1235);
    p.skip(5000);
    expect([el.currentTime, p.currentMs]).toEqual([6.235, 6235]);
    p.skip(5000);
    expect(el.currentTime).toBe(9.3);
    p.skip(-60000);
    expect(el.currentTime).toBe(0);
    p.toggle();
    expect(p.playing).toBe(false);

    p.playFrom(2020);
    expect([el.currentTime, p.playing]).toEqual([2.02, true]);
    el.fire('ended');
    expect(p.playing).toBe(false);

    detach();
    expect([el.src, el.listeners(), p.usable]).toEqual(['', 0, false]);
  });

  it('no source, or a file the engine cannot play, leaves it unavailable and every move harmless', () => {
    const none = new Playback();
    const a = fakeMedia();
    none.attach(a, null);
    expect([none.status, a.src]).toEqual(['unavailable', '']);
    none.playFrom(1000);
    expect([a.paused, a.currentTime]).toEqual([true, 0]);

    const bad = new Playback();
    const b = fakeMedia();
    bad.attach(b, 'http://127.0.0.1:1/media/h');
    b.fire('error');
    expect(bad.status).toBe('unavailable');
    bad.toggle();
    bad.skip(5000);
    expect([b.paused, b.currentTime]).toEqual([true, 0]);
  });

  it('a refused play stays paused without an unhandled rejection', async () => {
    const p = new Playback();
    const el = fakeMedia({ refusePlay: true });
    p.attach(el, 'x');
    el.fire('loadedmetadata');
    p.playFrom(500);
    await new Promise((r) => setTimeout(r, 0));
    expect([p.playing, el.currentTime]).toEqual([false, 0.5]);
  });

  it('a new source starts from a clean state', () => {
    const p = new Playback();
    const el = fakeMedia();
    const detach = p.attach(el, 'a');
    el.duration = 5;
    el.fire('loadedmetadata');
    el.currentTime = 3;
    el.fire('timeupdate');
    detach();
    p.attach(fakeMedia(), 'b');
    expect([p.status, p.currentMs, p.durationMs, p.playing]).toEqual(['loading', 0, 0, false]);
  });
});
