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

// The batch line: the positions of the running files, the batch size, and the time
// left for them and the files queued after them (null while there is no rate). Files
// side by side add their rates: the media still to do, over what they do together.
export function batchInfo(jobs, batchIds, now, fallbackRate = 0) {
  const ids = new Set(batchIds);
  const batch = jobs.filter((j) => ids.has(j.id) && j.status !== 'new');
  const running = batch.filter((j) => j.status === 'running');
  if (running.length === 0) return null;
  let leftMs = null;
  const rates = running.map((j) => rateOf(j) || fallbackRate);
  if (rates.every((r) => r > 0)) {
    let media = batch.filter((j) => j.status === 'queued').reduce((sum, j) => sum + (j.durationMs || 0), 0);
    running.forEach((j, i) => {
      media += rateOf(j) ? itemLeftMs(j, now, rates[i]) * rates[i] : j.durationMs || 0;
    });
    leftMs = media / rates.reduce((a, b) => a + b, 0);
  }
  const positions = running.map((j) => batch.indexOf(j) + 1);
  return { index: positions[0], last: positions.at(-1), total: batch.length, leftMs };
}

// " · " between the parts that are not empty, so none dangles.
export const joinParts = (...parts) => parts.filter((p) => p !== '' && p !== null && p !== undefined).join(' · ');

export function batchLine(info) {
  if (!info || info.total < 2) return info ? formatTimeLeft(info.leftMs) : '';
  const files =
    info.last > info.index
      ? t('list.filesRunning', { first: info.index, last: info.last, total: info.total })
      : t('list.batch', { index: info.index, total: info.total });
  return joinParts(files, formatTimeLeft(info.leftMs));
}
