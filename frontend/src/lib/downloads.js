// Words and numbers for model downloads and the Models section: progress with
// speed and time left, failures in plain words, what each model is good for.
import { formatSize, formatTimeLeft, shownName } from './format.js';

export const MODEL_NOTES = {
  tiny: 'Fastest and smallest; rough drafts of clear speech',
  base: 'Quick drafts with fair accuracy (Fast preset)',
  small: 'Good everyday accuracy at a modest speed',
  medium: 'High accuracy, slower; copes well with accents',
  'large-turbo': 'Near-best accuracy, much faster than large-v3',
  'large-v3-q5_0': 'Near-best quality in a compact download (Balanced preset)',
  'large-v3': 'Best accuracy, slowest and largest (Accurate preset)',
};

const KB = 1024;
const MB = KB * 1024;

// Download counts: a tenth of a megabyte is noise there.
const coarse = { coarse: true };

export function formatSpeed(bytesPerSec) {
  if (!Number.isFinite(bytesPerSec) || bytesPerSec <= 0) return '';
  if (bytesPerSec < MB) return `${Math.max(1, Math.floor(bytesPerSec / KB + 0.5))} KB/s`;
  if (bytesPerSec < 10 * MB) return `${(Math.floor((bytesPerSec * 10) / MB + 0.5) / 10).toFixed(1)} MB/s`;
  return `${Math.floor(bytesPerSec / MB + 0.5)} MB/s`;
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
  if (received <= 0) return 'Connecting…';
  const parts = [total > 0 ? `${formatSize(received, coarse)} of ${formatSize(total, coarse)}` : formatSize(received, coarse)];
  const speed = entry.bytesPerSec ?? 0;
  if (speed > 0) {
    parts.push(formatSpeed(speed));
    if (total > received) parts.push(formatTimeLeft(((total - received) * 1000) / speed, { seconds: true }));
  }
  return parts.join(' · ');
}

const FAILURE_WORDS = {
  unreachable: 'Could not reach the model server — check your internet connection',
  interrupted: 'The download was interrupted — try again to continue',
  damaged: 'The downloaded file was damaged (checksum mismatch)',
};

// The plain sentence for a failed download; the backend's own text goes under
// a details toggle.
export function failureWords(entry) {
  if (!entry) return '';
  if (entry.kind === 'disk_space') {
    return `Not enough disk space: ${formatSize(entry.neededBytes, coarse)} needed, ${formatSize(entry.freeBytes, coarse)} free`;
  }
  return FAILURE_WORDS[entry.kind] ?? 'The download did not succeed';
}

export function failureTitle(entry) {
  return (entry?.attempt ?? 1) > 1 ? `Download failed again (try ${entry.attempt})` : 'Download failed';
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
  const how = item.status === 'running' ? 'is transcribing' : 'is queued';
  return `${name} is in use: “${shownName(item.name)}” ${how} with it`;
}
