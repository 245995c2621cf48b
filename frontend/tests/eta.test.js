import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { batchInfo, batchLine, itemLeftMs, joinParts, rateOf } from '../src/lib/eta.js';
import { formatTimeLeft } from '../src/lib/format.js';
import { createStore } from '../src/lib/store.svelte.js';
import { fakeBridge, probeAll } from './fake-bridge.js';

describe('time left, pure rules', () => {
  it.each([
    [null, ''],
    [20000, 'less than a minute left'],
    [90000, 'about 2 min left'],
    [59 * 60000, 'about 59 min left'],
    [60 * 60000, 'about 1 h left'],
    [83 * 60000, 'about 1 h 23 min left'],
  ])('formatTimeLeft(%s) = "%s"', (ms, text) => expect(formatTimeLeft(ms)).toBe(text));

  it('no rate before enough is done', () => {
    const item = { startedAt: 1000, audioAt: 11000, durationMs: 600000, audioDoneMs: 30000 };
    expect(rateOf(item)).toBe(0); // 5 % and under a minute of audio
    expect(rateOf({ ...item, audioDoneMs: 60000 })).toBe(6); // a minute of audio in 10 s
    expect(rateOf({ ...item, audioAt: 2500, audioDoneMs: 60000 })).toBe(0); // too soon
    expect(rateOf({ ...item, durationMs: 100000, audioDoneMs: 10000 })).toBe(1); // a tenth of a short file
    // Left: the rest at that rate, less the time since the last report.
    expect(itemLeftMs({ ...item, audioDoneMs: 60000 }, 11000)).toBe(90000);
    expect(itemLeftMs({ ...item, audioDoneMs: 60000 }, 41000)).toBe(60000);
    expect(itemLeftMs({ ...item, audioDoneMs: 60000 }, 1e9)).toBe(0);
    expect(itemLeftMs(item, 11000)).toBeNull();
  });

  it('separators only between parts that are there', () => {
    expect([joinParts('a', '', 'b'), joinParts('', 'b'), joinParts('a', null), joinParts()]).toEqual(['a · b', 'b', 'a', '']);
    expect(batchLine({ index: 2, total: 5, leftMs: 9 * 60000 })).toBe('File 2 of 5 · about 9 min left');
    expect(batchLine({ index: 2, total: 5, leftMs: null })).toBe('File 2 of 5');
    expect(batchLine({ index: 1, total: 1, leftMs: 60000 })).toBe('about 1 min left');
    expect(batchLine(null)).toBe('');
  });
});

describe('time left from a running queue', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('the running file rate covers it and the files queued after it; a finished file lends its rate to the next', async () => {
    let n = 0;
    const bridge = fakeBridge({ ModelCatalog: () => [], ProbeMedia: probeAll, StartTranscription: () => `job-${++n}` });
    const store = createStore(bridge);
    store.start(window);
    const adding = store.addPaths(['/m/1.mp3', '/m/2.mp3', '/m/3.mp3', '/m/4.mp3']); // 125 s each
    await vi.advanceTimersByTimeAsync(50);
    await adding;
    store.choosePreset('fast');
    store.startNew();
    await vi.advanceTimersByTimeAsync(0);
    const line = () => batchLine(batchInfo(store.jobs, store.batchIds, Date.now(), store.lastRate));
    expect(line()).toBe('File 1 of 4');

    // 20 % of the first file (25 s of audio) in 10 s: 2.5 × real time.
    await vi.advanceTimersByTimeAsync(10000);
    bridge.emit('transcribe:event', { jobId: 'job-1', stage: 'transcribing', progress: 0.15 + 0.8 * 0.2, mediaDoneMs: 25000, message: '[..]' });
    expect(itemLeftMs(store.jobs[0], Date.now())).toBe(40000);
    expect(line()).toBe('File 1 of 4 · about 3 min left'); // 40 s + 3 × 50 s

    // Taken out of the queue: no longer counted.
    store.cancelJob(store.jobs[3]);
    expect(line()).toBe('File 1 of 3 · about 2 min left');

    await vi.advanceTimersByTimeAsync(40000);
    bridge.emit('transcribe:result', { jobId: 'job-1', text: 'x' });
    await vi.advanceTimersByTimeAsync(0);
    // The second file has no rate of its own yet: the first one's (125 s in 50 s) stands in.
    expect(store.lastRate).toBe(2.5);
    expect(line()).toBe('File 2 of 3 · about 2 min left');

    // New files started while the queue runs join this batch.
    store.startNew();
    expect(line()).toBe('File 2 of 4 · about 3 min left');

    for (const id of ['job-2', 'job-3', 'job-4']) {
      bridge.emit('transcribe:result', { jobId: id, text: 'x' });
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(line()).toBe('');
    // The next start is a new batch.
    const again = store.addPaths(['/m/5.mp3']);
    await vi.advanceTimersByTimeAsync(50);
    await again;
    store.startNew();
    expect(line()).toBe(''); // one file, no rate yet
    expect(store.batchIds).toHaveLength(1);
  });
});

describe('live region', () => {
  it('announces step changes and the end of a job, not items first seen', async () => {
    const { announcements } = await import('../src/lib/announce.js');
    const seen = new Map();
    const item = { id: 1, name: 'a.mp3', status: 'new', stage: '' };
    const other = { id: 2, name: 'b.mp3', status: 'done', stage: 'done' };
    expect(announcements([item, other], seen)).toEqual([]);
    item.status = 'queued';
    expect(announcements([item, other], seen)).toEqual([]);
    Object.assign(item, { status: 'running', stage: 'probing' });
    expect(announcements([item], seen)).toEqual(['a.mp3: preparing audio']);
    item.stage = 'extracting_audio';
    expect(announcements([item], seen)).toEqual([]);
    item.stage = 'transcribing';
    expect(announcements([item], seen)).toEqual(['a.mp3: transcribing']);
    item.stage = 'finalizing';
    expect(announcements([item], seen)).toEqual(['a.mp3: saving the transcript']);
    item.status = 'done';
    expect(announcements([item], seen)).toEqual(['a.mp3 transcribed']);
    Object.assign(item, { status: 'running', stage: 'probing' });
    announcements([item], seen);
    item.status = 'error';
    other.status = 'running';
    other.stage = 'transcribing';
    expect(announcements([item, other], seen)).toEqual(['a.mp3 failed', 'b.mp3: transcribing']);
  });
});
