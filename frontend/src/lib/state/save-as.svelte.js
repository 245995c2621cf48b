// "Save as…": the formats the backend writes, which item's menu is open, and what the
// last save wrote. The backend shows the save dialog (the name offered is the input's
// own, with the chosen format's extension) and writes the file.
import { METHODS } from '../contract.js';

export class SaveAs {
  /** @type {import('../contract.js').ExportFormat[]} */
  #formats = $state.raw([]);
  #loading = null;
  // The id of the item whose menu is open, or null.
  #openFor = $state(null);
  // The item whose save is waiting for the dialog, or null: one dialog at a time.
  #busyFor = $state(null);
  /** @type {{ itemId: number, path: string, format: string } | null} */
  #saved = $state.raw(null);
  #bridge;
  #banner;

  constructor(bridge, banner) {
    this.#bridge = bridge;
    this.#banner = banner;
  }

  get formats() {
    return this.#formats;
  }
  get openFor() {
    return this.#openFor;
  }
  get busyFor() {
    return this.#busyFor;
  }
  get saved() {
    return this.#saved;
  }

  // Asked once; a failure is asked again the next time the menu opens.
  loadFormats() {
    if (this.#formats.length > 0) return Promise.resolve();
    this.#loading ??= this.#bridge.call(METHODS.ExportFormats).then(
      (list) => {
        this.#formats = Array.isArray(list) ? list.filter((f) => f && typeof f.name === 'string') : [];
        this.#loading = null;
      },
      (e) => {
        this.#loading = null;
        this.#banner.show(e);
      },
    );
    return this.#loading;
  }

  open(item) {
    if (item?.status !== 'done' || !item.result) return false;
    this.#openFor = item.id;
    this.loadFormats();
    return true;
  }

  close() {
    this.#openFor = null;
  }

  /**
   * Writes the item's transcript — its unsaved corrections included — in `format`.
   * Resolves to what was written, or null when the dialog was cancelled or failed.
   * @param {import('./queue-item.svelte.js').QueueItem} item
   * @param {string} format
   * @param {{ times?: boolean }} [options]
   */
  async save(item, format, { times = false } = {}) {
    if (this.#busyFor !== null || item?.status !== 'done' || !item.result) return null;
    this.#openFor = null;
    this.#busyFor = item.id;
    const s = item.settings ?? {};
    /** @type {import('../contract.js').SaveAsRequest} */
    const request = {
      inputPath: item.path,
      format,
      segments: item.segments,
      times,
      maxLineChars: s.timestamps ? (s.maxLineChars ?? 0) : 0,
    };
    if (item.result.textPath) request.textPath = item.result.textPath;
    try {
      const done = await this.#bridge.call(METHODS.SaveTranscriptAs, request);
      if (!done?.path) return null;
      this.#saved = { itemId: item.id, path: done.path, format: done.format };
      return this.#saved;
    } catch (e) {
      this.#banner.show(e);
      return null;
    } finally {
      this.#busyFor = null;
    }
  }

  dismissSaved() {
    this.#saved = null;
  }
}
