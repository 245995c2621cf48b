import { METHODS } from '../contract.js';

// What the backend keeps between runs: read once at start-up, then every record
// written again whenever it changes, and only then. Each write is a durable one in
// the backend, and a batch of files arriving changes the list every frame, so while
// files are read writes are at least SAVE_GAP_MS apart: a change after a quiet spell
// goes out at once, the changes within a gap together at its end, always as the
// latest value. Any other change, and the end of the reading, goes out at once: the
// window can close without the page hearing of it, so nothing waits then. One write
// of a record is under way at a time, so an older list never lands after a newer one.
export const SAVE_GAP_MS = 400;

/**
 * The records kept, by the method that saves each.
 * @typedef {{ SaveSettings: import('../contract.js').SessionSettings, SaveJobs: import('../contract.js').SessionJob[] }} Kept
 */

export class Persistence {
  #bridge;
  // The last text sent per save operation, so an unchanged value is not written again.
  #lastSaved = new Map();
  // The latest value of each record not yet sent.
  #pending = new Map();
  /** @type {ReturnType<typeof setTimeout> | null} */
  #timer = null;
  #lastWrite = -Infinity;
  /** @type {Map<string, Promise<void>>} */
  #inFlight = new Map();
  /** @type {(e: unknown) => void} */
  #onError = () => {};
  #bursting = false;

  /** @param {import('../bridge.js').Bridge} bridge */
  constructor(bridge) {
    this.#bridge = bridge;
  }

  load() {
    return this.#bridge.call(METHODS.LoadSession);
  }

  /**
   * From here on each record is written whenever it changes.
   * @param {Kept} held what the file holds now
   * @param {() => Kept} records the records as they are; read inside an effect, so any
   *   change to what they are made of saves them
   * @param {(e: unknown) => void} onError a failed write
   * @param {() => boolean} [bursting] whether changes come in a burst now (files are
   *   read); read inside the same effect, so the burst's end writes at once
   */
  keep(held, records, onError, bursting = () => false) {
    this.#onError = onError;
    for (const [method, value] of Object.entries(held)) this.#lastSaved.set(method, JSON.stringify(value));
    return $effect.root(() => {
      $effect(() => {
        for (const [method, value] of Object.entries(records())) this.#pending.set(method, value);
        this.#bursting = bursting();
        this.#schedule();
      });
    });
  }

  /**
   * Sends what waits at once, without waiting for the gap; settles once every write
   * sent has been answered (a failed one included: it is reported as any other).
   * @returns {Promise<void>}
   */
  async flush() {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    for (;;) {
      this.#write();
      const writes = [...this.#inFlight.values()];
      if (writes.length === 0 && this.#pending.size === 0) return;
      await Promise.all(writes);
    }
  }

  #schedule() {
    if (this.#pending.size === 0) return;
    if (!this.#bursting) {
      if (this.#timer !== null) clearTimeout(this.#timer);
      this.#timer = null;
      this.#write();
      return;
    }
    if (this.#timer !== null) return;
    const wait = this.#lastWrite + SAVE_GAP_MS - Date.now();
    if (wait <= 0) {
      this.#write();
      return;
    }
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#write();
    }, wait);
  }

  // Each waiting record whose last write has been answered goes out now; the others go
  // when theirs is.
  #write() {
    for (const [method, value] of this.#pending) {
      if (this.#inFlight.has(method)) continue;
      this.#pending.delete(method);
      const text = JSON.stringify(value);
      if (text === this.#lastSaved.get(method)) continue;
      this.#lastSaved.set(method, text);
      this.#lastWrite = Date.now();
      const write = this.#bridge
        .call(/** @type {keyof Kept} */ (method), value)
        .catch((e) => this.#onError(e))
        .finally(() => {
          this.#inFlight.delete(method);
          this.#schedule();
        });
      this.#inFlight.set(method, write);
    }
  }
}
