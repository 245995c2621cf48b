// One file in the queue and the run it is on; only the queue moves it on.
import { LOG_CAP } from '../presets.js';
import { Edits } from './edits.svelte.js';

const FINISHED = Object.freeze(['done', 'error', 'canceled']);

export class QueueItem {
  #backendId = $state(null);
  #status = $state('new');
  #stage = $state('');
  #progress = $state(0);
  // Replaced, never mutated: one signal per change instead of one per line.
  #log = $state.raw([]);
  // The segments the tool has printed so far in this run; the result replaces them.
  /** @type {import('../contract.js').Segment[]} */
  #live = $state.raw([]);
  // A result may hold thousands of segments; deep proxies would only slow filtering.
  // A run's result, or what an earlier session kept of one (its transcript read later).
  /** @type {(Partial<import('../contract.js').TranscribeResult> & Partial<import('../contract.js').SavedResult>) | null} */
  #result = $state.raw(null);
  #error = $state('');
  // The problem's name from the backend ("no_sound", ...), or '' when it named none.
  #kind = $state('');
  #settings = $state.raw(null);
  #finishedAt = 0;
  // For the time left: when the run started, and how much media was done when.
  #startedAt = $state(0);
  #audioDoneMs = $state(0);
  #audioAt = $state(0);
  // A finished item from an earlier session: its result is read from its own files
  // when it is shown; missing says they are gone.
  #restored = false;
  #missing = $state('');
  #loading = $state(false);
  // The user's corrections to the result and their undo history, once begun; null before.
  /** @type {Edits | null} */
  #editor = $state.raw(null);

  /**
   * @param {number} id
   * @param {Pick<import('../contract.js').MediaInfo, 'path' | 'name' | 'sizeBytes' | 'durationMs'>} info
   */
  constructor(id, info) {
    this.id = id;
    // Where the item came from: its ProbeMediaFiles batch and its place in the files
    // handed over, so a batch keeps its order however its probes answer.
    /** @type {string} */
    this.batch = '';
    this.order = 0;
    this.path = info.path;
    this.name = info.name;
    this.sizeBytes = info.sizeBytes;
    this.durationMs = info.durationMs;
  }

  // A finished item as an earlier session saved it: done with its result, failed with
  // its problem, or interrupted (what the backend makes of one saved while it ran);
  // anything else comes back new.
  /**
   * @param {number} id
   * @param {import('../contract.js').SessionJob} saved
   */
  static fromSaved(id, saved) {
    const item = new QueueItem(id, saved);
    if (saved.status === 'failed') {
      item.failed(typeof saved.error === 'string' ? saved.error : '', typeof saved.kind === 'string' ? saved.kind : '');
    } else if (saved.status === 'interrupted') {
      item.failed('', 'interrupted');
    } else if (saved.status === 'done' && saved.result?.textPath) {
      item.#status = 'done';
      item.#restored = true;
      item.#progress = 1;
      item.#finishedAt = saved.result.finishedAt ?? 0;
      item.#settings = Object.freeze({ ...saved.settings });
      item.#result = { ...saved.result };
      if (saved.gone) item.#missing = saved.gone;
    }
    return item;
  }

  get backendId() {
    return this.#backendId;
  }
  get status() {
    return this.#status;
  }
  get stage() {
    return this.#stage;
  }
  get progress() {
    return this.#progress;
  }
  get log() {
    return this.#log;
  }
  get live() {
    return this.#live;
  }
  get result() {
    return this.#result;
  }
  // The run's files were rewritten with these segments (SaveTranscript's answer).
  /**
   * @param {import('../contract.js').Segment[]} segments
   * @param {import('../contract.js').SaveOutcome} outcome
   */
  rewritten(segments, outcome) {
    this.#result = { ...this.#result, segments, repeats: [], text: outcome.text ?? this.#result?.text };
  }
  // The user's corrections not yet saved: the whole transcript as they left it, or
  // null when there are none. Set (a restored draft), they start the editor unsaved.
  /** @returns {import('../contract.js').Segment[] | null} */
  get edits() {
    return this.#editor?.unsaved ? this.#editor.segments : null;
  }
  set edits(segments) {
    this.#editor = Array.isArray(segments) ? new Edits(segments, { unsaved: true }) : null;
  }
  // What the user sees and Save As writes: the corrections, else the run's segments.
  get segments() {
    return this.#editor?.segments ?? (Array.isArray(this.#result?.segments) ? this.#result.segments : []);
  }
  get editor() {
    return this.#editor;
  }
  // The editor, begun on the result's segments when there is none yet.
  edit() {
    if (!this.#editor) this.#editor = new Edits(Array.isArray(this.#result?.segments) ? this.#result.segments : []);
    return this.#editor;
  }
  dropEdits() {
    this.#editor = null;
  }
  get error() {
    return this.#error;
  }
  get kind() {
    return this.#kind;
  }
  get settings() {
    return this.#settings;
  }
  get finishedAt() {
    return this.#finishedAt;
  }
  get startedAt() {
    return this.#startedAt;
  }
  get audioDoneMs() {
    return this.#audioDoneMs;
  }
  get audioAt() {
    return this.#audioAt;
  }
  get restored() {
    return this.#restored;
  }
  get missing() {
    return this.#missing;
  }
  get loading() {
    return this.#loading;
  }
  get finished() {
    return FINISHED.includes(this.#status);
  }

  enqueue(settings) {
    if (this.#status !== 'new') return false;
    this.#status = 'queued';
    this.#settings = settings;
    return true;
  }

  unqueue() {
    if (this.#status === 'queued') this.#status = 'new';
  }

  begin(now) {
    this.#status = 'running';
    this.#stage = 'probing';
    this.#progress = 0.02;
    this.#startedAt = now;
    this.#audioDoneMs = 0;
    this.#audioAt = now;
    this.#log = [];
    this.#live = [];
    // Until this run's ID arrives, the old run's ID must not match or be cancelled.
    this.#backendId = null;
  }

  started(jobId) {
    this.#backendId = jobId;
  }

  /**
   * @param {import('../contract.js').TranscribeEvent} p
   * @param {number} now
   */
  progressed(p, now) {
    this.#stage = p.stage;
    if (p.progress > this.#progress) this.#progress = p.progress;
    if (p.mediaDoneMs > this.#audioDoneMs) {
      this.#audioDoneMs = p.mediaDoneMs;
      this.#audioAt = now;
    }
    if (p.segment) this.#live = [...this.#live, p.segment];
    if (p.message) {
      const keep = this.#log.length >= LOG_CAP ? this.#log.slice(this.#log.length - LOG_CAP + 1) : this.#log.slice();
      keep.push(p.message);
      this.#log = keep;
    }
  }

  // Media milliseconds per millisecond of this run, or 0 when it says nothing.
  /**
   * @param {import('../contract.js').TranscribeResult} result
   * @param {number} now
   */
  succeeded(result, now) {
    this.#result = result;
    this.#live = [];
    this.#progress = 1;
    this.#finishedAt = now;
    this.#status = 'done';
    return this.durationMs > 0 && now > this.#startedAt ? this.durationMs / (now - this.#startedAt) : 0;
  }

  failed(error, kind = '') {
    this.#error = error;
    this.#kind = kind;
    this.#status = 'error';
  }

  canceled() {
    this.#status = 'canceled';
  }

  reset() {
    if (!this.finished) return false;
    this.#error = '';
    this.#kind = '';
    this.#result = null;
    this.#progress = 0;
    this.#status = 'new';
    this.#restored = false;
    this.#missing = '';
    this.#editor = null;
    return true;
  }

  // Reads a restored item's transcript from its own files, once, when it is shown.
  async reopen(read) {
    if (!this.#restored || this.#missing || this.#loading || this.#result?.text !== undefined) return;
    this.#loading = true;
    try {
      const r = await read(this.#result.textPath);
      this.#result = {
        ...this.#result,
        text: r?.text ?? '',
        segments: Array.isArray(r?.segments) ? r.segments : [],
        repeats: Array.isArray(r?.repeats) ? r.repeats : [],
      };
    } catch (e) {
      this.#missing = String(e);
    }
    this.#loading = false;
  }
}
