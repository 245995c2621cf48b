import { describe, expect, it } from 'vitest';
import { createStore } from '../src/lib/store.svelte.js';
import { DEFAULT_SETTINGS, chosenDecoding } from '../src/lib/presets.js';
import { restoredSettings, savedSettings } from '../src/lib/session.js';
import { batchInfo, batchLine } from '../src/lib/eta.js';
import { fakeBridge, probeAll, settle } from './fake-bridge.js';

async function queueOf(paths, handlers = {}) {
  let n = 0;
  const bridge = fakeBridge({
    ModelCatalog: () => [],
    ProbeMedia: probeAll,
    StartTranscription: () => `job-${++n}`,
    ...handlers,
  });
  const store = createStore(bridge);
  store.start(window);
  await store.addPaths(paths);
  return { store, bridge };
}

const statuses = (store) => store.jobs.map((j) => j.status);
const threadsOf = (bridge) => bridge.callsOf('StartTranscription').map(([r]) => [r.inputPath, r.threads]);

describe('files at once', () => {
  it('runs as many as the plan allows, each on its own threads; a freed place takes the next file with its threads', async () => {
    const { store, bridge } = await queueOf(['/m/1.mp3', '/m/2.mp3', '/m/3.mp3', '/m/4.mp3'], {
      PlanQueue: () => ({ threads: [5, 4], limit: 'processors' }),
    });
    store.choosePreset('fast');
    store.startNew();
    await settle();
    expect(bridge.callsOf('PlanQueue')).toEqual([[{ modelName: 'base', waiting: 4, filesAtOnce: 0 }]]);
    expect(statuses(store)).toEqual(['running', 'running', 'queued', 'queued']);
    expect(threadsOf(bridge)).toEqual([['/m/1.mp3', 5], ['/m/2.mp3', 4]]);

    // The second finishes first: its place (4 threads) goes to the third file.
    bridge.emit('transcribe:result', { jobId: 'job-2', text: 'x' });
    await settle();
    expect(statuses(store)).toEqual(['running', 'done', 'running', 'queued']);
    expect(threadsOf(bridge)[2]).toEqual(['/m/3.mp3', 4]);
    bridge.emit('transcribe:error', { jobId: 'job-1', error: 'broken' });
    await settle();
    expect(threadsOf(bridge)[3]).toEqual(['/m/4.mp3', 5]);
    expect(bridge.callsOf('PlanQueue')).toHaveLength(1);
    for (const id of ['job-3', 'job-4']) bridge.emit('transcribe:result', { jobId: id, text: 'x' });
    await settle();
    expect(statuses(store)).toEqual(['error', 'done', 'done', 'done']);
    expect(bridge.callsOf('NotifyQueueFinished')).toEqual([['3 transcribed, 1 failed']]);
  });

  it.each([
    ['a plan of one', { PlanQueue: () => ({ threads: [8], limit: 'memory' }) }, 0],
    ['a refused plan', { PlanQueue: () => Promise.reject('PlanQueue: backend not started') }, 0],
    ['a malformed plan', { PlanQueue: () => ({ threads: [4, 0] }) }, 0],
    ['one chosen', { PlanQueue: () => ({ threads: [4, 4] }) }, 1],
  ])('%s: one file at a time, its threads left to the engine', async (_, handlers, filesAtOnce) => {
    const { store, bridge } = await queueOf(['/m/1.mp3', '/m/2.mp3'], handlers);
    store.changeSetting('filesAtOnce', filesAtOnce);
    store.startNew();
    await settle();
    expect(statuses(store)).toEqual(['running', 'queued']);
    expect(threadsOf(bridge)).toEqual([['/m/1.mp3', undefined]]);
    if (filesAtOnce === 1) expect(bridge.callsOf('PlanQueue')).toEqual([]);
  });

  it('a lone file starts at once without a plan; the user’s number is what the plan is asked with', async () => {
    const { store, bridge } = await queueOf(['/m/1.mp3'], { PlanQueue: () => ({ threads: [4, 4] }) });
    store.startNew();
    expect(statuses(store)).toEqual(['running']);
    expect(bridge.callsOf('PlanQueue')).toEqual([]);

    bridge.emit('transcribe:result', { jobId: 'job-1', text: 'x' });
    await store.addPaths(['/m/2.mp3', '/m/3.mp3', '/m/4.mp3']);
    store.changeSetting('filesAtOnce', 3);
    store.startNew();
    await settle();
    expect(bridge.callsOf('PlanQueue')).toEqual([[{ modelName: 'large-v3-q5_0', waiting: 3, filesAtOnce: 3 }]]);
  });

  it('events of a run that ends while the plan is asked for are applied; nothing starts twice', async () => {
    let answer;
    const { store, bridge } = await queueOf(['/m/1.mp3', '/m/2.mp3', '/m/3.mp3'], {
      PlanQueue: () => new Promise((r) => (answer = r)),
    });
    store.startNew();
    await settle();
    store.cancelJob(store.jobs[2]); // taken out of the queue while the plan is out
    answer({ threads: [4, 4] });
    await settle();
    expect(statuses(store)).toEqual(['running', 'running', 'new']);
    store.startNew(); // while files run: no second plan, no place is free
    await settle();
    expect(statuses(store)).toEqual(['running', 'running', 'queued']);
    expect(bridge.callsOf('PlanQueue')).toHaveLength(1);
    expect(bridge.callsOf('StartTranscription')).toHaveLength(2);
  });
});

describe('decoding', () => {
  it.each([
    [{ preset: 'fast' }, 'quick'],
    [{ preset: 'balanced' }, 'thorough'],
    [{ preset: 'accurate' }, 'thorough'],
    [{ preset: 'fast', decoding: 'thorough' }, 'thorough'],
    [{ preset: 'accurate', decoding: 'quick' }, 'quick'],
    // A model of one's own is not the fast preset's.
    [{ preset: 'fast', advancedModel: 'small' }, 'thorough'],
    [{ preset: 'gone' }, 'thorough'],
  ])('chosenDecoding(%o) = %s', (s, want) => expect(chosenDecoding({ ...DEFAULT_SETTINGS, ...s })).toBe(want));

  it('is frozen into the items a start queues; a later change reaches only later starts', async () => {
    const { store, bridge } = await queueOf(['/m/1.mp3', '/m/2.mp3'], { PlanQueue: () => ({ threads: [8] }) });
    store.changeSetting('decoding', 'quick');
    store.startNew();
    await settle();
    store.changeSetting('decoding', 'thorough');
    bridge.emit('transcribe:result', { jobId: 'job-1', text: 'x' });
    await settle();
    const sent = bridge.callsOf('StartTranscription').map(([r]) => r.quickDecoding);
    expect(sent).toEqual([true, true]);
    bridge.emit('transcribe:result', { jobId: 'job-2', text: 'x' });
    await store.addPaths(['/m/3.mp3']);
    store.startNew();
    await settle();
    expect(bridge.callsOf('StartTranscription')[2][0]).not.toHaveProperty('quickDecoding');
  });

  it('refuses values the controls never offer', async () => {
    const { store } = await queueOf([]);
    expect(() => store.changeSetting('decoding', 'greedy')).toThrow(RangeError);
    expect(() => store.changeSetting('filesAtOnce', 2.5)).toThrow(RangeError);
    expect(() => store.changeSetting('filesAtOnce', 99)).toThrow(RangeError);
  });
});

describe('kept between runs', () => {
  it.each([
    [{ decoding: 'quick', filesAtOnce: 3 }, { decoding: 'quick', filesAtOnce: 3 }],
    [{ decoding: 'greedy', filesAtOnce: -1 }, { decoding: '', filesAtOnce: 0 }],
    [{ decoding: 5, filesAtOnce: '2' }, { decoding: '', filesAtOnce: 0 }],
    [{ filesAtOnce: 1000 }, { decoding: '', filesAtOnce: 0 }],
  ])('restored %o as %o', (saved, want) => {
    const { settings } = restoredSettings({ preset: 'fast', ...saved }, DEFAULT_SETTINGS);
    expect({ decoding: settings.decoding, filesAtOnce: settings.filesAtOnce }).toEqual(want);
  });

  it('saves only choices that differ from the defaults', () => {
    expect(savedSettings({ ...DEFAULT_SETTINGS }, false)).not.toHaveProperty('decoding');
    expect(savedSettings({ ...DEFAULT_SETTINGS }, false)).not.toHaveProperty('filesAtOnce');
    expect(savedSettings({ ...DEFAULT_SETTINGS, decoding: 'thorough', filesAtOnce: 2 }, true)).toMatchObject({
      decoding: 'thorough',
      filesAtOnce: 2,
    });
  });
});

describe('the batch line with files side by side', () => {
  const item = (id, status, extra = {}) => ({ id, status, durationMs: 120000, startedAt: 0, audioAt: 0, audioDoneMs: 0, ...extra });

  it('names the running files and divides what is left by their rates together', () => {
    // Two files each at 2 × real time, 10 s after a report that had 60 s of 120 s done.
    const running = { startedAt: 1000, audioAt: 31000, audioDoneMs: 60000 };
    const jobs = [item(1, 'done'), item(2, 'running', running), item(3, 'running', running), item(4, 'queued'), item(5, 'queued')];
    const info = batchInfo(jobs, [1, 2, 3, 4, 5], 41000);
    // Each has 60 s − 20 s = 40 s of media left; with 240 s queued: 320 s at 4 × real time.
    expect(info).toEqual({ index: 2, last: 3, total: 5, leftMs: 80000 });
    expect(batchLine(info)).toBe('Files 2–3 of 5 · about 1 min left');
    // One of them without a rate yet and no finished file to lend one: no time left.
    const early = [item(1, 'running', running), item(2, 'running', { startedAt: 40000, audioAt: 40000 })];
    expect(batchInfo(early, [1, 2], 41000).leftMs).toBeNull();
  });
});
