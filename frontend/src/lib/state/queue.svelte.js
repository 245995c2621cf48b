// The list of files, the one run at a time through it, and the events of runs
// whose start call has not answered yet.
import { METHODS } from '../contract.js';
import { LOG_CAP, isAccepted, queueSummary } from '../presets.js';
import { savedJobs } from '../session.js';
import { QueueItem } from './queue-item.svelte.js';

// Events of a job whose StartTranscription call has not resolved yet are held
// here; this bounds them if a start call never settles. A job's terminal event
// is its last, so dropping the oldest never loses it.
const EARLY_EVENT_CAP = 2 * LOG_CAP;

export class Queue {
  /** @type {QueueItem[]} */
  #items = $state([]);
  /** @type {number | null} */
  #selectedId = $state(null);
  #adding = $state(false);
  // The items queued since the queue last ran empty, for "File 2 of 5".
  /** @type {number[]} */
  #batchIds = $state.raw([]);
  // Media milliseconds per millisecond of the batch's last finished file.
  #lastRate = 0;
  #nextId = 0;
  #selected = $derived(this.#items.find((j) => j.id === this.#selectedId) ?? null);
  #newCount = $derived(this.#items.reduce((n, j) => n + (j.status === 'new' ? 1 : 0), 0));

  #bridge;
  #banner;
  #early = new Map();
  #earlyCount = 0;
  #startsInFlight = 0;
  // Outcomes since the queue last ran out; a cancel is the user's own doing and
  // is not reported back to them.
  #batch = { done: 0, failed: 0 };

  /**
   * @param {import('../bridge.js').Bridge} bridge
   * @param {{ show: (e: unknown) => void, clear: () => void }} banner for failures the user should read
   */
  constructor(bridge, banner) {
    this.#bridge = bridge;
    this.#banner = banner;
  }

  get items() {
    return this.#items;
  }
  get selectedId() {
    return this.#selectedId;
  }
  get selected() {
    return this.#selected;
  }
  get newCount() {
    return this.#newCount;
  }
  get adding() {
    return this.#adding;
  }
  get batchIds() {
    return this.#batchIds;
  }
  get lastRate() {
    return this.#lastRate;
  }

  record() {
    return savedJobs(this.#items);
  }

  // The saved list goes before files added while it was read.
  restore(savedList) {
    const items = [];
    for (const saved of Array.isArray(savedList) ? savedList : []) {
      if (!saved || typeof saved.path !== 'string') continue;
      items.push(QueueItem.fromSaved(++this.#nextId, saved));
    }
    this.#items = [...items, ...this.#items];
    if (this.#selectedId === null && this.#items.length > 0) this.select(this.#items[0]);
    return items;
  }

  async add(paths) {
    const kept = paths.filter(
      (p) => typeof p === 'string' && isAccepted(p) && !this.#items.some((j) => j.path === p && j.status !== 'done'),
    );
    if (kept.length === 0) return;
    this.#adding = true;
    this.#banner.clear();
    let firstId = null;
    for (const path of kept) {
      try {
        const info = await this.#bridge.call(METHODS.ProbeMedia, path);
        const id = ++this.#nextId;
        this.#items.push(new QueueItem(id, info));
        firstId ??= id;
      } catch (e) {
        this.#banner.show(e);
      }
    }
    if (firstId !== null) this.#selectedId = firstId;
    this.#adding = false;
  }

  select(item) {
    this.#selectedId = item.id;
    item.reopen((path) => this.#bridge.call(METHODS.ReopenResult, path));
  }

  start(settings) {
    const busy = this.#items.some((j) => j.status === 'running' || j.status === 'queued');
    const batch = busy ? this.#batchIds.slice() : [];
    if (!busy) this.#lastRate = 0;
    for (const item of this.#items) if (item.enqueue(settings)) batch.push(item.id);
    this.#batchIds = batch;
    this.#runNext();
  }

  cancel(item) {
    if (item.status === 'running') {
      if (item.backendId) {
        this.#bridge.call(METHODS.CancelTranscription, item.backendId).catch((e) => console.warn('CancelTranscription:', e));
      }
    } else {
      item.unqueue();
    }
  }

  remove(item) {
    if (item.status === 'running') return;
    const i = this.#items.indexOf(item);
    if (i < 0) return;
    this.#items.splice(i, 1);
    if (this.#selectedId === item.id) this.#selectedId = this.#items[0]?.id ?? null;
  }

  clearFinished() {
    this.#items = this.#items.filter((j) => !j.finished);
    if (!this.#items.some((j) => j.id === this.#selectedId)) this.#selectedId = this.#items[0]?.id ?? null;
  }

  reset(item) {
    item.reset();
  }

  /**
   * A transcribe:* event; kind is what follows the colon.
   * @param {'event' | 'result' | 'error' | 'canceled'} kind
   * @param {import('../contract.js').TranscribeEvent | import('../contract.js').TranscribeResult | import('../contract.js').TranscribeError | import('../contract.js').TranscribeCanceled} payload
   */
  event(kind, payload) {
    const jobId = payload?.jobId;
    if (!jobId) return;
    const item = this.#items.find((j) => j.backendId === jobId);
    if (item) {
      this.#apply(item, kind, payload);
      return;
    }
    if (this.#startsInFlight === 0) return;
    let list = this.#early.get(jobId);
    if (!list) this.#early.set(jobId, (list = []));
    list.push([kind, payload]);
    if (++this.#earlyCount > EARLY_EVENT_CAP) this.#dropOldestEarly();
  }

  #runNext() {
    if (this.#items.some((j) => j.status === 'running')) return;
    const item = this.#items.find((j) => j.status === 'queued');
    if (!item) {
      this.#queueFinished();
      return;
    }
    item.begin(Date.now());
    const s = item.settings;
    this.#startsInFlight++;
    this.#bridge
      .call(METHODS.StartTranscription, {
        inputPath: item.path,
        modelName: s.modelName,
        language: s.language,
        translate: s.translate,
        timestamps: s.timestamps,
        maxLineChars: s.maxLineChars ?? 0,
        outputDir: '',
      })
      .then(
        (jobId) => {
          this.#startsInFlight--;
          item.started(jobId);
          for (const [kind, payload] of this.#takeEarly(jobId)) this.#apply(item, kind, payload);
        },
        (e) => {
          this.#startsInFlight--;
          item.failed(String(e));
          this.#batch.failed++;
          this.#runNext();
        },
      );
  }

  // The shell shows it only while the window is not focused.
  #queueFinished() {
    const { done, failed } = this.#batch;
    if (done + failed === 0) return;
    this.#batch = { done: 0, failed: 0 };
    this.#bridge
      .call(METHODS.NotifyQueueFinished, queueSummary(done, failed))
      .catch((e) => console.warn('NotifyQueueFinished:', e));
  }

  #takeEarly(jobId) {
    const held = this.#early.get(jobId) ?? [];
    this.#early.delete(jobId);
    this.#earlyCount -= held.length;
    // Nothing still in flight can claim the rest: they belong to no item of ours.
    if (this.#startsInFlight === 0) {
      this.#early.clear();
      this.#earlyCount = 0;
    }
    return held;
  }

  #dropOldestEarly() {
    const [id, list] = this.#early.entries().next().value;
    list.shift();
    if (list.length === 0) this.#early.delete(id);
    this.#earlyCount--;
  }

  /**
   * @param {QueueItem} item
   * @param {'event' | 'result' | 'error' | 'canceled'} kind
   * @param {any} p one of the transcribe:* payloads, as kind says
   */
  #apply(item, kind, p) {
    switch (kind) {
      case 'event':
        item.progressed(p, Date.now());
        return;
      case 'result': {
        const rate = item.succeeded(p, Date.now());
        if (rate > 0) this.#lastRate = rate;
        this.#batch.done++;
        break;
      }
      case 'error':
        item.failed(p.error);
        this.#batch.failed++;
        break;
      case 'canceled':
        item.canceled();
        break;
    }
    this.#runNext();
  }
}
