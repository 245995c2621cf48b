// The model catalogue as the backend reports it, the downloads under way or
// failed, and what the Models section has to say about a refused deletion.
import { METHODS, EVENTS } from '../contract.js';
import { SpeedMeter, deleteRefusal } from '../downloads.js';
import { bannerText } from '../problems.js';

/** @typedef {import('../contract.js').ModelInfo} ModelInfo */

// A download attempt shows as under way at least this long, so a retry that
// fails at once is still seen to have been made.
export const MIN_ATTEMPT_MS = 700;

export class Models {
  /** @type {ModelInfo[]} */
  #catalog = $state.raw([]);
  #downloads = $state({});
  // A refusal or failure to show in the Models section: { name, text }.
  #notice = $state(null);
  // Where model files are read from; a file copied there is picked up. '' until known.
  #folder = $state('');
  #meters = new Map();
  #catalogSeq = 0;
  #bridge;
  #onCatalog;

  /**
   * @param {import('../bridge.js').Bridge} bridge
   * @param {(catalog: ModelInfo[]) => void} onCatalog runs after each catalogue read lands
   */
  constructor(bridge, onCatalog = () => {}) {
    this.#bridge = bridge;
    this.#onCatalog = onCatalog;
  }

  get catalog() {
    return this.#catalog;
  }
  // By model name: { status: 'downloading' | 'error', received, total, attempt, ... }.
  get downloads() {
    return this.#downloads;
  }
  get notice() {
    return this.#notice;
  }
  get folder() {
    return this.#folder;
  }

  /** @param {import('../bridge.js').Bridge} bridge */
  listen(bridge) {
    bridge.on(EVENTS.MODEL_PROGRESS, (p) => this.#progress(p));
    bridge.on(EVENTS.MODEL_DONE, (p) => {
      delete this.#downloads[p.name];
      this.refresh();
    });
    bridge.on(EVENTS.MODEL_ERROR, (p) => {
      const { error, kind = '', neededBytes = 0, freeBytes = 0 } = p;
      this.#fail(p.name, { error, kind, neededBytes, freeBytes });
      this.refresh();
    });
    bridge.on(EVENTS.MODEL_CHANGED, () => this.refresh());
    bridge.on(EVENTS.MODEL_CANCELED, (p) => {
      delete this.#downloads[p.name];
      // What the download kept for a later one to continue from.
      this.refresh();
    });
  }

  async refresh() {
    if (!this.#folder) this.#readFolder();
    const seq = ++this.#catalogSeq;
    let list;
    try {
      list = await this.#bridge.call(METHODS.ModelCatalog);
    } catch (e) {
      console.warn('ModelCatalog:', e);
      list = null;
    }
    // Overlapping reads (start-up and model:done) may settle out of order.
    if (seq === this.#catalogSeq) {
      this.#catalog = Array.isArray(list) ? list : [];
      this.#onCatalog(this.#catalog);
    }
  }

  async #readFolder() {
    try {
      const dir = await this.#bridge.call(METHODS.ModelFolder);
      if (typeof dir === 'string') this.#folder = dir;
    } catch (e) {
      console.warn('ModelFolder:', e);
    }
  }

  download(name) {
    const prev = this.#downloads[name];
    const attempt = prev?.status === 'error' ? (prev.attempt ?? 1) + 1 : 1;
    this.#meters.delete(name);
    this.#downloads[name] = { received: 0, total: 0, status: 'downloading', attempt, startedAt: Date.now() };
    // Without a worker no model event will ever come, so a rejection is
    // shown as a failed download the user can retry.
    this.#bridge.call(METHODS.DownloadModel, name).catch((e) => {
      if (this.#downloads[name]?.status === 'downloading') this.#fail(name, { error: String(e), kind: '' });
    });
  }

  cancel(name) {
    this.#bridge.call(METHODS.CancelModelDownload, name).catch((e) => console.warn('CancelModelDownload:', e));
  }

  // Refused here while the queue still needs the model; the backend refuses
  // for the jobs it runs and the downloads under way.
  async remove(name, jobs) {
    const refusal = deleteRefusal(name, jobs);
    if (refusal) {
      this.#notice = { name, text: refusal };
      return false;
    }
    try {
      await this.#bridge.call(METHODS.DeleteModel, name);
    } catch (e) {
      this.#notice = { name, text: bannerText(e) };
      return false;
    }
    this.#notice = null;
    await this.refresh();
    return true;
  }

  clearNotice() {
    this.#notice = null;
  }

  /** @param {import('../contract.js').ModelProgress} p */
  #progress(p) {
    const prev = this.#downloads[p.name];
    const meter = this.#meters.get(p.name) ?? new SpeedMeter();
    this.#meters.set(p.name, meter);
    meter.add(Date.now(), p.received);
    this.#downloads[p.name] = {
      received: p.received,
      total: p.total,
      status: 'downloading',
      bytesPerSec: meter.bytesPerSec(),
      attempt: prev?.attempt ?? 1,
      startedAt: prev?.startedAt,
    };
  }

  /**
   * @param {string} name
   * @param {{ error: string, kind: string, neededBytes?: number, freeBytes?: number }} failure
   */
  #fail(name, failure) {
    const entry = this.#downloads[name];
    const apply = () => {
      this.#downloads[name] = { status: 'error', attempt: entry?.attempt ?? 1, ...failure };
    };
    const wait = entry?.startedAt != null ? MIN_ATTEMPT_MS - (Date.now() - entry.startedAt) : 0;
    if (wait > 0) setTimeout(apply, wait);
    else apply();
  }
}
