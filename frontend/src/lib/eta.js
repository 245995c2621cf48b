// Time left: a running file's own rate so far (media milliseconds done per
// wall-clock millisecond since it started, conversion and model loading
// included, as every file pays them), applied to what is left of it and to
// the media length of the files still queued in the same batch.

// Segment lines carry 0.15 + 0.8 × the share of the media done.
export function shareDone(progress) {
  // Rounded: 0.95 - 0.15 is not quite 0.8 in binary.
  return progress >= 0.15 ? Math.min(1, Math.round(((progress - 0.15) / 0.8) * 1e6) / 1e6) : 0;
}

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

export function formatLeft(ms) {
  if (ms === null || ms === undefined) return '';
  const min = Math.round(ms / 60000);
  if (min < 1) return 'less than a minute left';
  if (min < 60) return `about ${min} min left`;
  const h = Math.floor(min / 60);
  const m = min % 60;
  return m === 0 ? `about ${h} h left` : `about ${h} h ${m} min left`;
}

// " · " between the parts that are not empty, so none dangles.
export const joinParts = (...parts) => parts.filter((p) => p !== '' && p !== null && p !== undefined).join(' · ');

export function batchLine(info) {
  if (!info || info.total < 2) return info ? formatLeft(info.leftMs) : '';
  return joinParts(`File ${info.index} of ${info.total}`, formatLeft(info.leftMs));
}
