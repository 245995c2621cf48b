// The results view's player: one media element, its state as the views show it,
// and the moves the controls, the time badges and the keys make.

export const SKIP_MS = 5000;

// The segment playing at ms: the last one started at or before it (a pause between
// two segments keeps the earlier one lit). -1 before the first. Segments are in
// start order, as the transcript has them.
export function segmentAt(segments, ms) {
  let lo = 0;
  let hi = segments.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (segments[mid].startMs <= ms) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

export class Playback {
  // 'loading' until the element knows the length, 'ready', or 'unavailable' when
  // there is no source or the media engine cannot play it.
  status = $state('loading');
  playing = $state(false);
  currentMs = $state(0);
  durationMs = $state(0);

  #el = null;

  // Binds the element; returns the detach function. A missing source means the
  // file cannot be offered to the page at all.
  attach(el, src) {
    this.#el = el;
    this.status = 'loading';
    this.playing = false;
    this.currentMs = 0;
    this.durationMs = 0;
    const ms = (s) => (Number.isFinite(s) ? Math.round(s * 1000) : 0);
    const on = {
      loadedmetadata: () => {
        this.durationMs = ms(el.duration);
        this.status = 'ready';
      },
      durationchange: () => (this.durationMs = ms(el.duration)),
      timeupdate: () => (this.currentMs = ms(el.currentTime)),
      seeking: () => (this.currentMs = ms(el.currentTime)),
      play: () => (this.playing = true),
      pause: () => (this.playing = false),
      ended: () => (this.playing = false),
      error: () => {
        this.status = 'unavailable';
        this.playing = false;
      },
    };
    for (const [name, fn] of Object.entries(on)) el.addEventListener(name, fn);
    if (src) {
      el.src = src;
      el.load?.();
    } else {
      this.status = 'unavailable';
    }
    return () => {
      for (const [name, fn] of Object.entries(on)) el.removeEventListener(name, fn);
      el.pause?.();
      el.removeAttribute('src');
      if (this.#el === el) this.#el = null;
    };
  }

  get usable() {
    return this.#el !== null && this.status !== 'unavailable';
  }

  play() {
    if (!this.usable) return;
    // A refused play (no gesture, engine gone) leaves the player paused; the pause
    // event never came, so nothing else to undo.
    Promise.resolve(this.#el.play()).catch((e) => console.warn('play refused:', e));
  }

  pause() {
    if (this.usable) this.#el.pause();
  }

  toggle() {
    if (!this.usable) return;
    if (this.#el.paused) this.play();
    else this.pause();
  }

  seek(ms) {
    if (!this.usable) return;
    const max = this.durationMs > 0 ? this.durationMs : Infinity;
    const to = Math.min(Math.max(0, ms), max);
    this.#el.currentTime = to / 1000;
    this.currentMs = Math.round(to);
  }

  skip(deltaMs) {
    this.seek(this.currentMs + deltaMs);
  }

  playFrom(ms) {
    this.seek(ms);
    this.play();
  }
}
