// Words and numbers for model downloads and the Models section: progress with
// speed and time left, failures in plain words, what each model is good for.
import { formatSize, formatTimeLeft, shownName } from './format.js';
import { catalogue, formatNumber, t } from './i18n/index.svelte.js';

// What a catalogue model is good for, or '' for one the page has no words for.
export function modelNote(name) {
  const id = `models.note.${name}`;
  return Object.hasOwn(catalogue('en'), id) ? t(id) : '';
}

const KB = 1024;
const MB = KB * 1024;

// Download counts: a tenth of a megabyte is noise there.
const coarse = { coarse: true };

export function formatSpeed(bytesPerSec) {
  if (!Number.isFinite(bytesPerSec) || bytesPerSec <= 0) return '';
  if (bytesPerSec < MB) return t('speed.kb', { n: formatNumber(Math.max(1, Math.floor(bytesPerSec / KB + 0.5))) });
  if (bytesPerSec < 10 * MB) {
    const n = Math.floor((bytesPerSec * 10) / MB + 0.5) / 10;
    return t('speed.mb', { n: formatNumber(n, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) });
  }
  return t('speed.mb', { n: formatNumber(Math.floor(bytesPerSec / MB + 0.5)) });
}

// Speed over the last few seconds of (time, received) samples. A count that
// falls (the server started the file over) begins a new measurement.
export const SPEED_WINDOW_MS = 5000;

export class SpeedMeter {
  #samples = [];

  add(atMs, received) {
    const last = this.#samples.at(-1);
    if (last && received < last.received) this.#samples = [];
    this.#samples.push({ atMs, received });
    while (this.#samples.length > 2 && atMs - this.#samples[1].atMs >= SPEED_WINDOW_MS) this.#samples.shift();
  }

  // Bytes per second, or 0 until the samples span long enough to mean anything.
  bytesPerSec() {
    const first = this.#samples[0];
    const last = this.#samples.at(-1);
    if (!first || last.atMs - first.atMs < 500) return 0;
    return ((last.received - first.received) * 1000) / (last.atMs - first.atMs);
  }
}

// "312 MB of 1.01 GB · 24 MB/s · about 30 s left"; parts that are not known yet
// are left out, and before any byte has come it reads "Connecting…".
export function progressText(entry) {
  if (!entry) return '';
  const received = entry.received ?? 0;
  const total = entry.total ?? 0;
  if (received <= 0) return t('download.connecting');
  const parts = [
    total > 0
      ? t('download.received', { received: formatSize(received, coarse), total: formatSize(total, coarse) })
      : formatSize(received, coarse),
  ];
  const speed = entry.bytesPerSec ?? 0;
  if (speed > 0) {
    parts.push(formatSpeed(speed));
    if (total > received) parts.push(formatTimeLeft(((total - received) * 1000) / speed, { seconds: true }));
  }
  return parts.join(' · ');
}

const FAILURE_KINDS = ['unreachable', 'interrupted', 'damaged'];

// The plain sentence for a failed download; the backend's own text goes under
// a details toggle.
export function failureWords(entry) {
  if (!entry) return '';
  if (entry.kind === 'disk_space') {
    return t('download.diskSpace', { needed: formatSize(entry.neededBytes, coarse), free: formatSize(entry.freeBytes, coarse) });
  }
  return t(FAILURE_KINDS.includes(entry.kind) ? `download.${entry.kind}` : 'download.other');
}

export function failureTitle(entry) {
  return (entry?.attempt ?? 1) > 1 ? t('download.failedAgain', { attempt: entry.attempt }) : t('download.failed');
}

// Bytes the installed models take; the file's own size where the backend knows it.
export function diskUsed(catalog) {
  return catalog.reduce((sum, m) => sum + (m.installed ? (m.diskBytes ?? m.sizeBytes ?? 0) : 0), 0);
}

// Why a model may not be deleted now, from what only the page knows: its queue. A
// download under way the backend refuses itself, in its own words.
export function deleteRefusal(name, jobs) {
  const item = jobs.find((j) => (j.status === 'queued' || j.status === 'running') && j.settings?.modelName === name);
  if (!item) return '';
  const id = item.status === 'running' ? 'models.inUseRunning' : 'models.inUseQueued';
  return t(id, { model: name, name: shownName(item.name) });
}
