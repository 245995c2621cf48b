// The list of files, the runs through it (several side by side when the machine has
// room), and the events of runs whose start call has not answered yet.
import { METHODS } from '../contract.js';
import { LOG_CAP, queueSummary } from '../presets.js';
import { kindOf, messageOf } from '../problems.js';
import { savedJobs } from '../session.js';
import { QueueItem } from './queue-item.svelte.js';
import { nextFrame } from '../next-frame.js';

// Events of a job whose StartTranscription call has not resolved yet are held
// here; this bounds them if a start call never settles. A job's terminal event
// is its last, so dropping the oldest never loses it.
const EARLY_EVENT_CAP = 2 * LOG_CAP;

// Files read in a batch are put on the list once per frame, not once per file, so a
// thousand arriving together cost a few renders; at most this many join in one frame:
// the backend reports a run of many files at once, and all 15 runs may end together.
const FLUSH_CAP = 12;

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
  // Files that were not added, one line each, kept until dismissed: { id, name, kind, error }.
  #rejected = $state([]);
  // Batches being read, by the backend's batch id: { order: Map(path → position),
  // selectFirst, settings (set when Transcribe was pressed while it was read) }.
  #reading = new Map();
  #readingCount = $state(0);
  #arrived = [];
  #flushPending = false;
  #selected = $derived(this.#items.find((j) => j.id === this.#selectedId) ?? null);
  #newCount = $derived(this.#items.reduce((n, j) => n + (j.status === 'new' ? 1 : 0), 0));

  #bridge;
  #banner;
  #early = new Map();
  #earlyCount = 0;
  #startsInFlight = 0;
  // The threads of each file that may run at once, asked of the backend when a batch
  // starts and kept until the queue runs empty; one entry of 0 lets a lone file take
  // what is idle.
  /** @type {number[] | null} */
  #slots = null;
  #planning = false;
  #filesAtOnce = 0;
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
  // While files are read; Transcribe may start meanwhile.
  get adding() {
    return this.#adding || this.#readingCount > 0;
  }
  get rejected() {
    return this.#rejected;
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

  // Every path is read by the backend, side by side; each file joins the list as soon
  // as it is read, in the order handed over, and each one that cannot be transcribed
  // gets a line of its own saying why. Settles once the whole batch is listed.
  async add(paths) {
    const seen = new Set(this.#items.filter((j) => j.status !== 'done').map((j) => j.path));
    const kept = [];
    for (const p of paths) {
      if (typeof p !== 'string' || seen.has(p)) continue;
      seen.add(p);
      kept.push(p);
    }
    if (kept.length === 0) return;
    this.#adding = true;
    this.#banner.clear();
    let listed = null;
    try {
      const batch = await this.#bridge.call(METHODS.ProbeMediaFiles, kept);
      const order = new Map(kept.map((p, i) => [p, i]));
      listed = new Promise((resolve) => {
        // Events that came before the call's answer are already waiting under the id.
        const early = this.#reading.get(batch);
        this.#reading.set(batch, { order, selectFirst: true, settings: null, listed: resolve });
        this.#readingCount = this.#reading.size;
        for (const p of early?.held ?? []) this.probed(p);
        if (early?.done) this.probesDone({ batch });
      });
    } catch (e) {
      this.#banner.show(e);
    }
    this.#adding = false;
    await listed;
  }

  // media:probed: one file of a batch, read or refused.
  probed(p) {
    const batch = this.#reading.get(p?.batch);
    if (!batch?.order) {
      // Before ProbeMediaFiles answered: hold it under its batch.
      if (this.#adding && p?.batch) {
        const held = batch ?? { held: [], done: false };
        held.held.push(p);
        this.#reading.set(p.batch, held);
      }
      return;
    }
    this.#arrived.push(p);
    if (this.#flushPending) return;
    this.#flushPending = true;
    nextFrame(() => this.#flush());
  }

  // media:done: every file of the batch has been reported.
  probesDone(p) {
    const batch = this.#reading.get(p?.batch);
    if (!batch) return;
    if (!batch.order) {
      batch.done = true;
      return;
    }
    batch.finished = true;
    if (!this.#flushPending) this.#flush();
  }

  dismissRejected(entry) {
    this.#rejected = entry ? this.#rejected.filter((r) => r.id !== entry.id) : [];
  }

  #flush() {
    this.#flushPending = false;
    const arrived = this.#arrived.splice(0, FLUSH_CAP);
    const rejected = [];
    const items = this.#items.slice();
    const joined = [];
    for (const p of arrived) {
      const batch = this.#reading.get(p.batch);
      if (!batch) continue;
      if (!p.info) {
        rejected.push({ id: ++this.#nextId, name: p.name ?? p.path, kind: p.kind ?? '', error: p.error ?? '' });
        continue;
      }
      const item = new QueueItem(++this.#nextId, p.info);
      item.batch = p.batch;
      item.order = batch.order.get(p.path) ?? Infinity;
      // Among its own batch's items, in the order handed over.
      let at = items.length;
      while (at > 0 && items[at - 1].batch === item.batch && items[at - 1].order > item.order) at--;
      items.splice(at, 0, item);
      if (batch.selectFirst) {
        batch.selectFirst = false;
        this.#selectedId = item.id;
      }
      if (batch.settings && item.enqueue(batch.settings)) joined.push(item.id);
    }
    if (items.length !== this.#items.length) this.#items = items;
    if (rejected.length > 0) this.#rejected = [...this.#rejected, ...rejected];
    if (this.#arrived.length > 0) {
      this.#flushPending = true;
      nextFrame(() => this.#flush());
    }
    for (const [id, batch] of this.#reading) {
      if (!batch.finished || this.#arrived.some((p) => p.batch === id)) continue;
      this.#reading.delete(id);
      batch.listed();
    }
    this.#readingCount = this.#reading.size;
    if (joined.length > 0) {
      this.#batchIds = [...this.#batchIds, ...joined];
      this.#runNext();
    }
  }

  select(item) {
    this.#selectedId = item.id;
    item.reopen((path) => this.#bridge.call(METHODS.ReopenResult, path));
  }

  // Files of batches still being read join this run as they arrive. filesAtOnce: the
  // user's choice, 0 for as many as the machine allows.
  start(settings, filesAtOnce = 0) {
    this.#filesAtOnce = filesAtOnce;
    for (const batch of this.#reading.values()) if (batch.order) batch.settings = settings;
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
    if (this.#planning) return;
    const running = this.#items.filter((j) => j.status === 'running').length;
    const queued = this.#items.filter((j) => j.status === 'queued');
    if (queued.length === 0) {
      if (running === 0) {
        this.#slots = null;
        this.#queueFinished();
      }
      return;
    }
    if (!this.#slots) {
      // Asked while none of ours runs, so the backend sees only other programs' load;
      // a lone file needs no plan.
      if (running === 0 && queued.length > 1 && this.#filesAtOnce !== 1) {
        this.#askPlan(queued);
        return;
      }
      this.#slots = [0];
    }
    this.#fill();
  }

  #askPlan(queued) {
    this.#planning = true;
    const request = { modelName: queued[0].settings?.modelName ?? '', waiting: queued.length, filesAtOnce: this.#filesAtOnce };
    this.#bridge
      .call(METHODS.PlanQueue, request)
      .then(
        (plan) => plan?.threads,
        (e) => console.warn('PlanQueue:', e),
      )
      .then((threads) => {
        this.#planning = false;
        const ok = Array.isArray(threads) && threads.length > 1 && threads.every((n) => Number.isInteger(n) && n > 0);
        this.#slots = ok ? threads : [0];
        this.#fill();
      });
  }

  // Starts queued files, in list order, into the free places of the plan.
  #fill() {
    if (!this.#slots) return;
    const used = new Set(this.#items.filter((j) => j.status === 'running').map((j) => j.slot));
    for (let slot = 0; slot < this.#slots.length; slot++) {
      if (used.has(slot)) continue;
      const item = this.#items.find((j) => j.status === 'queued');
      if (!item) break;
      this.#launch(item, slot, this.#slots[slot]);
    }
    if (!this.#items.some((j) => j.status === 'running' || j.status === 'queued')) {
      this.#slots = null;
      this.#queueFinished();
    }
  }

  #launch(item, slot, threads) {
    item.begin(Date.now());
    item.slot = slot;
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
        skipSilence: Boolean(s.skipSilence),
        ...(s.quickDecoding ? { quickDecoding: true } : {}),
        ...(threads > 0 ? { threads } : {}),
        outputDir: s.outputDir ?? '',
      })
      .then(
        (jobId) => {
          this.#startsInFlight--;
          item.started(jobId);
          for (const [kind, payload] of this.#takeEarly(jobId)) this.#apply(item, kind, payload);
        },
        (e) => {
          this.#startsInFlight--;
          item.failed(messageOf(e), kindOf(e));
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
        item.failed(p.error ?? '', p.kind ?? '');
        this.#batch.failed++;
        break;
      case 'canceled':
        item.canceled();
        break;
    }
    this.#runNext();
  }
}
