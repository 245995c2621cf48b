// The page's single store and controller: all state the views show, every
// call to the backend, and every named event the backend sends.
import { SpeedMeter, deleteRefusal } from './downloads.js';
import { shownName } from './format.js';
import { shareDone } from './eta.js';
import { parseMaxLineChars, translateBlockedReason } from './job-options.js';
import { sortedLanguages } from './languages.js';
import { restoredSettings, savedJobs, savedSettings } from './session.js';
import PRESET_MODELS from '../../../core/models/presets.json';

// Which model each preset stands for is shared with the command line; the words are the page's.
const PRESET_TEXTS = {
  fast: { label: 'Fast', desc: 'Quick draft, lower accuracy' },
  balanced: { label: 'Balanced', desc: 'Near-best quality, compact download' },
  accurate: { label: 'Accurate', desc: 'Best quality, takes longer' },
};
export const PRESETS = PRESET_MODELS.map((p) => ({ ...p, ...PRESET_TEXTS[p.id] }));

export const ACCEPTED_EXTENSIONS = ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'mp4', 'mov', 'mkv', 'webm'];

export const LOG_CAP = 500;

export const DROP_ACTIVE_CLASS = 'lumenquill-drop-target-active';

export const DEFAULT_SETTINGS = Object.freeze({
  preset: 'balanced',
  advancedModel: '',
  language: '',
  translate: false,
  subtitles: true,
  maxLineChars: '',
});

export function chosenModel(settings) {
  if (settings.advancedModel) return settings.advancedModel;
  return PRESETS.find((p) => p.id === settings.preset)?.model ?? 'base';
}

export function presetLabel(model) {
  return PRESETS.find((p) => p.model === model)?.label ?? '';
}

// The desktop notification's text when the queue has run out.
export function queueSummary(done, failed) {
  const files = (n) => `${n} file${n === 1 ? '' : 's'}`;
  if (failed === 0) return `${files(done)} transcribed`;
  if (done === 0) return `${files(failed)} failed`;
  return `${done} transcribed, ${failed} failed`;
}

export function isAccepted(path) {
  const dot = path.lastIndexOf('.');
  return ACCEPTED_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}

// Events of a job whose StartTranscription call has not resolved yet are held
// here; this bounds them if a start call never settles. A job's terminal event
// is its last, so dropping the oldest never loses it.
const EARLY_EVENT_CAP = 2 * LOG_CAP;

// A download attempt shows as under way at least this long, so a retry that
// fails at once is still seen to have been made.
export const MIN_ATTEMPT_MS = 700;

class QueueItem {
  backendId = $state(null);
  status = $state('new');
  stage = $state('');
  progress = $state(0);
  // Replaced, never mutated: one signal per change instead of one per line.
  log = $state.raw([]);
  // A result may hold thousands of segments; deep proxies would only slow filtering.
  result = $state.raw(null);
  error = $state('');
  settings = $state.raw(null);
  finishedAt = 0;
  // For the time left: when the run started, and how much media was done when.
  startedAt = $state(0);
  audioDoneMs = $state(0);
  audioAt = $state(0);
  // A finished item from an earlier session: its result is read from its own files
  // when it is shown; missing says they are gone.
  restored = false;
  missing = $state('');
  loading = $state(false);

  constructor(id, info) {
    this.id = id;
    this.path = info.path;
    this.name = info.name;
    this.sizeBytes = info.sizeBytes;
    this.durationMs = info.durationMs;
  }
}

export class Store {
  jobs = $state([]);
  selectedId = $state(null);
  catalog = $state.raw([]);
  downloads = $state({});
  modelsOpen = $state(false);
  // A refusal or failure to show in the Models section: { name, text }.
  modelNotice = $state(null);
  settings = $state({ ...DEFAULT_SETTINGS });
  errorText = $state('');
  adding = $state(false);
  languages = $state.raw([]);
  // Whether the user picked a preset (now or in an earlier session); until then the
  // one installed preset, if there is exactly one, is chosen for them.
  presetChosen = $state(false);
  // Settings and list are saved only once the earlier session is restored, so the
  // defaults never overwrite it.
  restoredSession = $state(false);
  nextId = 0;
  // The items queued since the queue last ran empty, for "File 2 of 5".
  batchIds = $state.raw([]);
  // Media milliseconds per millisecond of the batch's last finished file.
  lastRate = 0;

  selectedJob = $derived(this.jobs.find((j) => j.id === this.selectedId) ?? null);
  newCount = $derived(this.jobs.reduce((n, j) => n + (j.status === 'new' ? 1 : 0), 0));

  #bridge;
  #early = new Map();
  #earlyCount = 0;
  #startsInFlight = 0;
  #catalogSeq = 0;
  // Outcomes since the queue last ran out; a cancel is the user's own doing and
  // is not reported back to them.
  #batch = { done: 0, failed: 0 };
  #meters = new Map();
  // The last text sent per save operation, so an unchanged value is not written again.
  #lastSaved = { SaveSettings: '', SaveJobs: '' };

  constructor(bridge) {
    this.#bridge = bridge;
    this.platform = bridge.platform;
  }

  start(win = globalThis.window) {
    this.refreshCatalog();
    this.loadLanguages();
    this.restore();
    $effect.root(() => {
      $effect(() => {
        const snap = savedSettings(this.settings, this.presetChosen);
        if (this.restoredSession) this.#save('SaveSettings', snap);
      });
    });
    const b = this.#bridge;
    b.on('transcribe:event', (p) => this.#jobEvent('event', p));
    b.on('transcribe:result', (p) => this.#jobEvent('result', p));
    b.on('transcribe:error', (p) => this.#jobEvent('error', p));
    b.on('transcribe:canceled', (p) => this.#jobEvent('canceled', p));
    b.on('model:progress', (p) => {
      const prev = this.downloads[p.name];
      const meter = this.#meters.get(p.name) ?? new SpeedMeter();
      this.#meters.set(p.name, meter);
      meter.add(Date.now(), p.received);
      this.downloads[p.name] = {
        received: p.received,
        total: p.total,
        status: 'downloading',
        bytesPerSec: meter.bytesPerSec(),
        attempt: prev?.attempt ?? 1,
        startedAt: prev?.startedAt,
      };
    });
    b.on('model:done', (p) => {
      delete this.downloads[p.name];
      this.refreshCatalog();
    });
    b.on('model:error', (p) => {
      const { error, kind = '', neededBytes = 0, freeBytes = 0 } = p;
      this.#failDownload(p.name, { error, kind, neededBytes, freeBytes });
      this.refreshCatalog();
    });
    b.on('models:changed', () => this.refreshCatalog());
    b.on('model:canceled', (p) => {
      delete this.downloads[p.name];
      // What the download kept for a later one to continue from.
      this.refreshCatalog();
    });
    // Files handed to the program from outside (file manager, launcher, command line)
    // are taken exactly as a drop.
    b.on('files:opened', (p) => {
      if (Array.isArray(p?.paths) && p.paths.length > 0) this.addPaths(p.paths);
    });
    b.onFileDrop((_x, _y, paths) => {
      clearDropMarks(win?.document);
      if (Array.isArray(paths) && paths.length > 0) this.addPaths(paths);
    });
    // A drag that leaves the window never gets a drop, so its marking would stay.
    win?.addEventListener('mousemove', () => clearDropMarks(win.document));
  }

  async refreshCatalog() {
    const seq = ++this.#catalogSeq;
    let list;
    try {
      list = await this.#bridge.call('ModelCatalog');
    } catch {
      list = null;
    }
    // Overlapping reads (start-up and model:done) may settle out of order.
    if (seq === this.#catalogSeq) {
      this.catalog = Array.isArray(list) ? list : [];
      this.#autoPreset();
    }
  }

  async loadLanguages() {
    try {
      this.languages = sortedLanguages(await this.#bridge.call('Languages'));
    } catch {
      this.languages = [];
    }
    this.#dropUnknownLanguage();
  }

  // A code saved by an older version, or typed before the picker existed, would only
  // fail every later job.
  #dropUnknownLanguage() {
    const code = this.settings.language;
    if (code && this.languages.length > 0 && !this.languages.some((l) => l.code === code)) this.settings.language = '';
  }

  async restore() {
    let session = null;
    try {
      session = await this.#bridge.call('LoadSession');
    } catch (e) {
      this.errorText = String(e);
    }
    if (session?.settings && typeof session.settings === 'object') {
      const { settings, presetChosen } = restoredSettings(session.settings, DEFAULT_SETTINGS);
      this.settings = settings;
      this.presetChosen = presetChosen;
    }
    const items = [];
    for (const saved of Array.isArray(session?.jobs) ? session.jobs : []) {
      if (!saved || typeof saved.path !== 'string') continue;
      const item = new QueueItem(++this.nextId, saved);
      if (saved.status === 'done' && saved.result?.textPath) {
        item.status = 'done';
        item.restored = true;
        item.progress = 1;
        item.finishedAt = saved.result.finishedAt ?? 0;
        item.settings = Object.freeze({ ...saved.settings });
        item.result = { ...saved.result };
        if (saved.missing) item.missing = goneText(saved.result.textPath);
      }
      items.push(item);
    }
    // What the file holds now; files dropped while it was read are saved below.
    this.#lastSaved.SaveSettings = JSON.stringify(savedSettings(this.settings, this.presetChosen));
    this.#lastSaved.SaveJobs = JSON.stringify(savedJobs(items));
    this.jobs = [...items, ...this.jobs];
    this.restoredSession = true;
    this.#dropUnknownLanguage();
    this.#autoPreset();
    if (this.selectedId === null && this.jobs.length > 0) this.select(this.jobs[0]);
    this.saveJobs();
  }

  // Saves what changed since the last save; a failure shows once in the banner.
  #save(method, value) {
    const text = JSON.stringify(value);
    if (text === this.#lastSaved[method]) return;
    this.#lastSaved[method] = text;
    this.#bridge.call(method, value).catch((e) => {
      this.errorText = String(e);
    });
  }

  saveJobs() {
    if (this.restoredSession) this.#save('SaveJobs', savedJobs(this.jobs));
  }

  #autoPreset() {
    if (this.presetChosen || !this.restoredSession || this.settings.advancedModel) return;
    const installed = PRESETS.filter((p) => this.catalog.some((m) => m.installed && m.name === p.model));
    if (installed.length === 1) this.settings.preset = installed[0].id;
  }

  choosePreset(id) {
    this.settings.preset = id;
    this.presetChosen = true;
  }

  // Reads a restored item's transcript from its own files, once, when it is shown.
  async #reopen(item) {
    if (!item.restored || item.missing || item.loading || item.result?.text !== undefined) return;
    item.loading = true;
    try {
      const r = await this.#bridge.call('ReopenResult', item.result.textPath);
      item.result = { ...item.result, text: r?.text ?? '', segments: Array.isArray(r?.segments) ? r.segments : [] };
    } catch (e) {
      item.missing = String(e);
    }
    item.loading = false;
  }

  async addPaths(paths) {
    const kept = paths.filter(
      (p) => typeof p === 'string' && isAccepted(p) && !this.jobs.some((j) => j.path === p && j.status !== 'done'),
    );
    if (kept.length === 0) return;
    this.adding = true;
    this.errorText = '';
    let firstId = null;
    for (const path of kept) {
      try {
        const info = await this.#bridge.call('ProbeMedia', path);
        const id = ++this.nextId;
        this.jobs.push(new QueueItem(id, info));
        firstId ??= id;
        this.saveJobs();
      } catch (e) {
        this.errorText = String(e);
      }
    }
    if (firstId !== null) this.selectedId = firstId;
    this.adding = false;
  }

  async pickFiles() {
    let paths;
    try {
      paths = await this.#bridge.call('PickMediaFiles');
    } catch (e) {
      this.errorText = String(e);
      return;
    }
    if (Array.isArray(paths) && paths.length > 0) await this.addPaths(paths);
  }

  // What keeps Start from running with the current settings, or ''.
  get settingsProblem() {
    if (this.settings.subtitles && parseMaxLineChars(this.settings.maxLineChars) === null) {
      return 'Max characters per line must be a whole number from 1 to 1000, or blank.';
    }
    return '';
  }

  startNew() {
    const s = this.settings;
    if (this.settingsProblem) return;
    const modelName = chosenModel(s);
    const frozen = Object.freeze({
      modelName,
      language: s.language.trim(),
      translate: s.translate && !translateBlockedReason(modelName),
      timestamps: s.subtitles,
      maxLineChars: s.subtitles ? parseMaxLineChars(s.maxLineChars) : 0,
    });
    const busy = this.jobs.some((j) => j.status === 'running' || j.status === 'queued');
    const batch = busy ? this.batchIds.slice() : [];
    if (!busy) this.lastRate = 0;
    for (const item of this.jobs) {
      if (item.status === 'new') {
        item.status = 'queued';
        item.settings = frozen;
        batch.push(item.id);
      }
    }
    this.batchIds = batch;
    this.#runNext();
  }

  select(item) {
    this.selectedId = item.id;
    this.#reopen(item);
  }

  dismissError() {
    this.errorText = '';
  }

  cancelJob(item) {
    if (item.status === 'running') {
      if (item.backendId) this.#bridge.call('CancelTranscription', item.backendId).catch(() => {});
    } else if (item.status === 'queued') {
      item.status = 'new';
    }
  }

  removeJob(item) {
    if (item.status === 'running') return;
    const i = this.jobs.indexOf(item);
    if (i < 0) return;
    this.jobs.splice(i, 1);
    if (this.selectedId === item.id) this.selectedId = this.jobs[0]?.id ?? null;
    this.saveJobs();
  }

  clearFinished() {
    const finished = new Set(['done', 'error', 'canceled']);
    this.jobs = this.jobs.filter((j) => !finished.has(j.status));
    if (!this.jobs.some((j) => j.id === this.selectedId)) this.selectedId = this.jobs[0]?.id ?? null;
    this.saveJobs();
  }

  resetJob(item) {
    if (!['done', 'error', 'canceled'].includes(item.status)) return;
    item.error = '';
    item.result = null;
    item.progress = 0;
    item.status = 'new';
    item.restored = false;
    item.missing = '';
    this.saveJobs();
  }

  startDownload(name) {
    const prev = this.downloads[name];
    const attempt = prev?.status === 'error' ? (prev.attempt ?? 1) + 1 : 1;
    this.#meters.delete(name);
    this.downloads[name] = { received: 0, total: 0, status: 'downloading', attempt, startedAt: Date.now() };
    // Without a worker no model event will ever come, so a rejection is
    // shown as a failed download the user can retry.
    this.#bridge.call('DownloadModel', name).catch((e) => {
      if (this.downloads[name]?.status === 'downloading') this.#failDownload(name, { error: String(e), kind: '' });
    });
  }

  #failDownload(name, failure) {
    const entry = this.downloads[name];
    const apply = () => {
      this.downloads[name] = { status: 'error', attempt: entry?.attempt ?? 1, ...failure };
    };
    const wait = entry?.startedAt != null ? MIN_ATTEMPT_MS - (Date.now() - entry.startedAt) : 0;
    if (wait > 0) setTimeout(apply, wait);
    else apply();
  }

  // Refused here while the queue still needs the model; the backend refuses
  // for the jobs it runs.
  async deleteModel(name) {
    const refusal = deleteRefusal(name, this.jobs, this.downloads);
    if (refusal) {
      this.modelNotice = { name, text: refusal };
      return false;
    }
    try {
      await this.#bridge.call('DeleteModel', name);
    } catch (e) {
      this.modelNotice = { name, text: String(e) };
      return false;
    }
    this.modelNotice = null;
    await this.refreshCatalog();
    return true;
  }

  cancelDownload(name) {
    this.#bridge.call('CancelModelDownload', name).catch(() => {});
  }

  // The address the player loads the file from, or null when the backend will not
  // hand it out or the shell serves no media.
  async mediaSource(path) {
    try {
      const handle = await this.#bridge.call('MediaHandle', path);
      return this.#bridge.mediaURL?.(handle) || null;
    } catch {
      return null;
    }
  }

  reveal(path) {
    this.#bridge.call('RevealInFinder', path).catch((e) => {
      this.errorText = String(e);
    });
  }

  openFile(path) {
    this.#bridge.call('OpenFile', path).catch((e) => {
      this.errorText = String(e);
    });
  }

  #runNext() {
    if (this.jobs.some((j) => j.status === 'running')) return;
    const item = this.jobs.find((j) => j.status === 'queued');
    if (!item) {
      this.#queueFinished();
      return;
    }
    item.status = 'running';
    item.stage = 'probing';
    item.progress = 0.02;
    item.startedAt = Date.now();
    item.audioDoneMs = 0;
    item.audioAt = item.startedAt;
    item.log = [];
    // Until this run's ID arrives, the old run's ID must not match or be cancelled.
    item.backendId = null;
    const s = item.settings;
    this.#startsInFlight++;
    this.#bridge
      .call('StartTranscription', {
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
          item.backendId = jobId;
          const held = this.#takeEarly(jobId);
          for (const [kind, payload] of held) this.#apply(item, kind, payload);
        },
        (e) => {
          this.#startsInFlight--;
          item.status = 'error';
          item.error = String(e);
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
    this.#bridge.call('NotifyQueueFinished', queueSummary(done, failed)).catch(() => {});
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

  #jobEvent(kind, payload) {
    const jobId = payload?.jobId;
    if (!jobId) return;
    const item = this.jobs.find((j) => j.backendId === jobId);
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

  #dropOldestEarly() {
    const [id, list] = this.#early.entries().next().value;
    list.shift();
    if (list.length === 0) this.#early.delete(id);
    this.#earlyCount--;
  }

  #apply(item, kind, p) {
    switch (kind) {
      case 'event': {
        item.stage = p.stage;
        if (p.progress > item.progress) item.progress = p.progress;
        const done = Math.round(shareDone(p.progress) * (item.durationMs || 0));
        if (done > item.audioDoneMs) {
          item.audioDoneMs = done;
          item.audioAt = Date.now();
        }
        if (p.message) {
          const keep = item.log.length >= LOG_CAP ? item.log.slice(item.log.length - LOG_CAP + 1) : item.log.slice();
          keep.push(p.message);
          item.log = keep;
        }
        return;
      }
      case 'result':
        item.result = p;
        item.progress = 1;
        item.finishedAt = Date.now();
        if (item.durationMs > 0 && item.finishedAt > item.startedAt) {
          this.lastRate = item.durationMs / (item.finishedAt - item.startedAt);
        }
        item.status = 'done';
        this.#batch.done++;
        this.saveJobs();
        break;
      case 'error':
        item.error = p.error;
        item.status = 'error';
        this.#batch.failed++;
        break;
      case 'canceled':
        item.status = 'canceled';
        break;
    }
    this.#runNext();
  }
}

function goneText(path) {
  return `The transcript is no longer there: ${shownName(path)}`;
}

function clearDropMarks(doc) {
  if (!doc) return;
  const marked = doc.getElementsByClassName(DROP_ACTIVE_CLASS);
  // The collection is live: removing the class shrinks it.
  while (marked.length > 0) marked[0].classList.remove(DROP_ACTIVE_CLASS);
}

export function createStore(bridge) {
  return new Store(bridge);
}
