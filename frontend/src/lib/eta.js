import { formatTimeLeft } from './format.js';
import { t } from './i18n/index.svelte.js';

// Time left: a running file's own rate so far (media milliseconds done per
// wall-clock millisecond since it started, conversion and model loading
// included, as every file pays them), applied to what is left of it and to
// the media length of the files still queued in the same batch.

// Enough to go by: a tenth of the file or a minute of audio, over two seconds.
const MIN_AUDIO_MS = 60000;
const MIN_SHARE = 0.1;
const MIN_WALL_MS = 2000;

export function rateOf(item) {
  const wall = item.audioAt - item.startedAt;
  if (!item.startedAt || wall < MIN_WALL_MS || item.audioDoneMs <= 0) return 0;
  if (item.audioDoneMs < Math.min(MIN_AUDIO_MS, MIN_SHARE * item.durationMs)) return 0;
  return item.audioDoneMs / wall;
}

// Milliseconds left for the running item, or null while there is no rate.
export function itemLeftMs(item, now, rate = rateOf(item)) {
  if (!rate) return null;
  const left = (item.durationMs - item.audioDoneMs) / rate - (now - item.audioAt);
  return Math.max(0, left);
}

// The batch line: position of the running file, the batch size, and the time
// left for it and the files queued after it (null while there is no rate).
export function batchInfo(jobs, batchIds, now, fallbackRate = 0) {
  const ids = new Set(batchIds);
  const batch = jobs.filter((j) => ids.has(j.id) && j.status !== 'new');
  const running = batch.find((j) => j.status === 'running');
  if (!running) return null;
  const rate = rateOf(running) || fallbackRate;
  const queued = batch.filter((j) => j.status === 'queued');
  let leftMs = null;
  if (rate) {
    const own = rateOf(running) ? itemLeftMs(running, now, rate) : running.durationMs / rate;
    leftMs = own + queued.reduce((sum, j) => sum + (j.durationMs || 0), 0) / rate;
  }
  return { index: batch.indexOf(running) + 1, total: batch.length, leftMs };
}

// " · " between the parts that are not empty, so none dangles.
export const joinParts = (...parts) => parts.filter((p) => p !== '' && p !== null && p !== undefined).join(' · ');

export function batchLine(info) {
  if (!info || info.total < 2) return info ? formatTimeLeft(info.leftMs) : '';
  return joinParts(t('list.batch', { index: info.index, total: info.total }), formatTimeLeft(info.leftMs));
}
