import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextFrame } from '../src/lib/next-frame.js';

describe('nextFrame', () => {
  let frames;
  beforeEach(() => {
    vi.useFakeTimers();
    frames = new Map();
    let id = 0;
    vi.stubGlobal('requestAnimationFrame', (fn) => (frames.set(++id, fn), id));
    vi.stubGlobal('cancelAnimationFrame', (i) => frames.delete(i));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  const paint = () => [...frames.values()].forEach((fn) => fn());

  it.each([
    ['at the frame, the timer then does nothing', () => (paint(), vi.advanceTimersByTime(200))],
    ['by the timer when no frame comes (a hidden window), a late frame then does nothing', () => (vi.advanceTimersByTime(100), paint())],
  ])('runs once: %s', (_, happen) => {
    const fn = vi.fn();
    nextFrame(fn);
    expect(fn).not.toHaveBeenCalled();
    happen();
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('cancelled, runs neither at the frame nor by the timer', () => {
    const fn = vi.fn();
    nextFrame(fn)();
    paint();
    vi.advanceTimersByTime(200);
    expect(fn).not.toHaveBeenCalled();
  });
});
