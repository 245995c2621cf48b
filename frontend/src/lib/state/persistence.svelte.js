import { METHODS } from '../contract.js';

// What the backend keeps between runs: read once at start-up, then every record
// written again whenever it changes, and only then.
/**
 * The records kept, by the method that saves each.
 * @typedef {{ SaveSettings: import('../contract.js').SessionSettings, SaveJobs: import('../contract.js').SessionJob[] }} Kept
 */

export class Persistence {
  #bridge;
  // The last text sent per save operation, so an unchanged value is not written again.
  #lastSaved = new Map();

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
   */
  keep(held, records, onError) {
    for (const [method, value] of Object.entries(held)) this.#lastSaved.set(method, JSON.stringify(value));
    return $effect.root(() => {
      $effect(() => {
        for (const [method, value] of Object.entries(records())) this.#save(method, value, onError);
      });
    });
  }

  /**
   * @param {string} method
   * @param {any} value
   * @param {(e: unknown) => void} onError
   */
  #save(method, value, onError) {
    const text = JSON.stringify(value);
    if (text === this.#lastSaved.get(method)) return;
    this.#lastSaved.set(method, text);
    this.#bridge.call(/** @type {keyof Kept} */ (method), value).catch(onError);
  }
}
