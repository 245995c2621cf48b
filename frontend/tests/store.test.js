import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore } from '../src/lib/store.svelte.js';
import { chosenModel, presetLabel, queueSummary } from '../src/lib/presets.js';
import { DROP_ACTIVE_CLASS } from '../src/lib/drop-marks.js';
import { MIN_ATTEMPT_MS } from '../src/lib/state/models.svelte.js';
import { deferred, fakeBridge, mediaInfo, probeAll, settle, until } from './fake-bridge.js';

// A store started against a fake bridge whose StartTranscription hands out
// job-1, job-2, ... at once unless a test replaces the handler.
function setup(handlers = {}) {
  let n = 0;
  const bridge = fakeBridge({
    ModelCatalog: () => [],
    ProbeMedia: probeAll,
    StartTranscription: () => `job-${++n}`,
    ...handlers,
  });
  const store = createStore(bridge);
  store.start(window);
  return { store, bridge };
}

async function withItems(paths, handlers) {
  const t = setup(handlers);
  await t.store.addPaths(paths);
  return t;
}

const statuses = (store) => store.jobs.map((j) => j.status);
const event = (jobId, stage, progress, message = '') => ({ jobId, stage, progress, message });

// Puts text in the banner the way a failure does.
async function failWith(store, bridge, text) {
  bridge.handlers.PickMediaFiles = () => Promise.reject(text);
  await store.pickFiles();
  expect(store.errorText).toBe(text);
}

// The item of /m/a.mp3 brought to `status` the way the page gets there: behind a
// running file when queued, else through its own run as job-1.
async function itemIn(status) {
  const t = await withItems(status === 'queued' ? ['/m/z.mp3', '/m/a.mp3'] : ['/m/a.mp3']);
  if (status !== 'new') t.store.startNew();
  await settle();
  const end = {
    done: ['transcribe:result', { text: '' }],
    error: ['transcribe:error', { error: 'x' }],
    canceled: ['transcribe:canceled', {}],
  }[status];
  if (end) t.bridge.emit(end[0], { jobId: 'job-1', ...end[1] });
  const item = t.store.jobs.find((j) => j.path === '/m/a.mp3');
  expect(item.status).toBe(status);
  return { ...t, item };
}

describe('adding files', () => {
  it('hands every path to the backend, even one of no listed type, and selects the new item', async () => {
    const { store, bridge } = setup({
      ProbeMedia: (p) => (p.endsWith('.txt') ? Promise.reject({ message: 'x', kind: 'not_media' }) : mediaInfo(p)),
    });
    await store.addPaths(['/m/notes.txt', '/m/clip.WEBM', '/m/clip.WEBM']);
    expect(bridge.callsOf('ProbeMediaFiles')).toEqual([[['/m/notes.txt', '/m/clip.WEBM']]]);
    expect(store.rejected).toEqual([{ id: 1, name: 'notes.txt', kind: 'not_media', error: 'x' }]);
    expect(store.jobs).toHaveLength(1);
    expect(store.jobs[0]).toMatchObject({
      id: 2,
      backendId: null,
      name: 'clip.WEBM',
      status: 'new',
      stage: '',
      progress: 0,
      result: null,
      error: '',
      settings: null,
    });
    expect(store.selectedId).toBe(2);
    expect(store.errorText).toBe('');
  });

  it.each(['new', 'queued', 'running', 'error', 'canceled'])(
    'a path whose item is "%s" is not added again',
    async (status) => {
      const { store, bridge } = await itemIn(status);
      const probes = bridge.callsOf('ProbeMedia').length;
      const items = store.jobs.length;
      await failWith(store, bridge, 'earlier failure');
      await store.addPaths(['/m/a.mp3']);
      expect(store.jobs).toHaveLength(items);
      expect(bridge.callsOf('ProbeMedia')).toHaveLength(probes);
      // Nothing was kept, so the banner is left alone.
      expect(store.errorText).toBe('earlier failure');
    },
  );

  it('a path whose only item is "done" is added as a second item', async () => {
    const { store } = await itemIn('done');
    await store.addPaths(['/m/a.mp3']);
    expect(store.jobs.map((j) => [j.id, j.path])).toEqual([
      [1, '/m/a.mp3'],
      [2, '/m/a.mp3'],
    ]);
    expect(store.selectedId).toBe(2);
  });

  it('lists each file as soon as it is read, in the order handed over; every refusal keeps a line', async () => {
    const { store, bridge } = setup({ ProbeMediaFiles: () => 'b1' });
    await failWith(store, bridge, 'old');
    const done = store.addPaths(['/m/1.mp3', '/m/2.mp3', '/m/3.mp3', '/m/4.mp4']);
    expect(store.adding).toBe(true);
    expect(store.errorText).toBe('');
    await settle();
    const probed = (path, rest) => bridge.emit('media:probed', { batch: 'b1', path, ...rest });
    probed('/m/3.mp3', { info: mediaInfo('/m/3.mp3') });
    probed('/m/other.mp3', { batch: 'b0', info: mediaInfo('/m/other.mp3') }); // not this page's batch
    await until(() => store.jobs.length === 1, 'the first file listed');
    expect(store.selectedJob.name).toBe('3.mp3');
    expect(store.adding).toBe(true);

    probed('/m/2.mp3', { name: '2.mp3', error: 'could not read duration of 2.mp3: [mp3 @ 0x5651] junk', kind: 'not_media' });
    probed('/m/1.mp3', { info: mediaInfo('/m/1.mp3') });
    probed('/m/4.mp4', { name: '4.mp4', error: '4.mp4 has no sound track', kind: 'no_sound' });
    bridge.emit('media:done', { batch: 'b1' });
    await done;
    expect(store.jobs.map((j) => j.name)).toEqual(['1.mp3', '3.mp3']);
    expect(store.selectedJob.name).toBe('3.mp3');
    expect(store.rejected.map((r) => [r.name, r.kind])).toEqual([
      ['2.mp3', 'not_media'],
      ['4.mp4', 'no_sound'],
    ]);
    expect(store.errorText).toBe('');
    expect(store.adding).toBe(false);

    // Kept through later batches until dismissed, one or all.
    const later = store.addPaths(['/m/5.mp3']);
    await settle();
    bridge.emit('media:probed', { batch: 'b1', path: '/m/5.mp3', info: mediaInfo('/m/5.mp3') });
    bridge.emit('media:done', { batch: 'b1' });
    await later;
    expect(store.rejected).toHaveLength(2);
    store.dismissRejected(store.rejected[0]);
    expect(store.rejected.map((r) => r.name)).toEqual(['4.mp4']);
    store.dismissRejected();
    expect(store.rejected).toEqual([]);
  });

  it('a batch whose call fails says why in the banner and lists nothing', async () => {
    const { store } = setup({ ProbeMediaFiles: () => Promise.reject('ProbeMediaFiles: the program is quitting') });
    await store.addPaths(['/m/1.mp3']);
    expect(store.errorText).toBe('the program is quitting');
    expect(store.adding).toBe(false);
    expect(store.jobs).toEqual([]);
  });

  it('Transcribe pressed while a batch is read takes the files that arrive later into the run', async () => {
    const { store, bridge } = setup({ ProbeMediaFiles: () => 'b1' });
    const done = store.addPaths(['/m/1.mp3', '/m/2.mp3']);
    await settle();
    bridge.emit('media:probed', { batch: 'b1', path: '/m/1.mp3', info: mediaInfo('/m/1.mp3') });
    await until(() => store.jobs.length === 1, 'the first file listed');
    store.startNew();
    expect(statuses(store)).toEqual(['running']);
    bridge.emit('media:probed', { batch: 'b1', path: '/m/2.mp3', info: mediaInfo('/m/2.mp3') });
    bridge.emit('media:done', { batch: 'b1' });
    await done;
    expect(statuses(store)).toEqual(['running', 'queued']);
    expect(store.batchIds).toEqual(store.jobs.map((j) => j.id));
    expect(store.jobs[1].settings).toBe(store.jobs[0].settings);
  });

  it('pickFiles adds the chosen paths and ignores a dismissed dialog', async () => {
    const answers = [[], null, ['/m/x.flac']];
    const { store } = setup({ PickMediaFiles: () => answers.shift() });
    await store.pickFiles();
    await store.pickFiles();
    expect(store.jobs).toHaveLength(0);
    await store.pickFiles();
    expect(store.jobs.map((j) => j.name)).toEqual(['x.flac']);
  });

  it('a drop clears the active marking and adds the paths in order', async () => {
    const { store, bridge } = setup();
    document.body.innerHTML = `<div class="${DROP_ACTIVE_CLASS}"></div><p class="${DROP_ACTIVE_CLASS}"></p>`;
    bridge.drop(['/m/b.wav', '/m/a.ogg']);
    expect(document.getElementsByClassName(DROP_ACTIVE_CLASS)).toHaveLength(0);
    await until(() => store.jobs.length === 2, 'both files listed');
    expect(store.jobs.map((j) => j.name)).toEqual(['b.wav', 'a.ogg']);

    document.body.innerHTML = `<div class="${DROP_ACTIVE_CLASS}"></div>`;
    bridge.drop([]);
    expect(document.getElementsByClassName(DROP_ACTIVE_CLASS)).toHaveLength(0);
    expect(bridge.callsOf('ProbeMedia')).toHaveLength(2);
  });

  it('files opened from outside follow the drop rules and select the first new one', async () => {
    const { store, bridge } = setup({
      ProbeMedia: (p) => (p.includes('broken') ? Promise.reject('ffmpeg failed: broken.mp4') : mediaInfo(p)),
    });
    await store.addPaths(['/m/old.mp3']);
    bridge.emit('files:opened', { paths: ['/m/old.mp3', '/m/broken.mp4', '/m/new.MKV', '/m/b.wav'] });
    await until(() => store.jobs.length === 3, 'the opened files listed');
    expect(bridge.callsOf('ProbeMedia')).toEqual([['/m/old.mp3'], ['/m/broken.mp4'], ['/m/new.MKV'], ['/m/b.wav']]);
    expect(store.jobs.map((j) => j.name)).toEqual(['old.mp3', 'new.MKV', 'b.wav']);
    expect(store.selectedJob.name).toBe('new.MKV');
    expect(store.rejected.map((r) => [r.name, r.error])).toEqual([['broken.mp4', 'ffmpeg failed: broken.mp4']]);

    // Nothing new: no probe, and the selection stays as it was.
    for (const payload of [{ paths: [] }, { paths: ['/m/old.mp3'] }, {}, null]) {
      bridge.emit('files:opened', payload);
    }
    await settle();
    expect(bridge.callsOf('ProbeMediaFiles')).toHaveLength(2);
    expect(store.selectedJob.name).toBe('new.MKV');
  });

  it('a mouse move clears a marking left by a drag that ended outside', () => {
    setup();
    document.body.innerHTML = `<main class="${DROP_ACTIVE_CLASS}"></main>`;
    window.dispatchEvent(new MouseEvent('mousemove'));
    expect(document.getElementsByClassName(DROP_ACTIVE_CLASS)).toHaveLength(0);
  });
});

describe('queue', () => {
  it('start queues only "new" items with one frozen copy of the settings and runs them in order', async () => {
    const { store, bridge } = await withItems(['/m/2.mp3']);
    store.startNew();
    await settle();
    bridge.emit('transcribe:error', { jobId: 'job-1', error: 'earlier run' });
    await store.addPaths(['/m/1.mp3', '/m/3.mp3']);
    store.choosePreset('fast');
    store.changeSetting('language', '  de ');
    store.changeSetting('translate', true);
    store.changeSetting('subtitles', false);
    store.startNew();

    expect(statuses(store)).toEqual(['error', 'running', 'queued']);
    expect(store.jobs[1]).toMatchObject({ stage: 'probing', progress: 0.02 });
    expect(store.jobs[2].settings).toEqual({ modelName: 'base', language: 'de', translate: true, timestamps: false, maxLineChars: 0, skipSilence: false, outputDir: '' });
    expect(bridge.callsOf('StartTranscription').slice(1)).toEqual([
      [{ inputPath: '/m/1.mp3', modelName: 'base', language: 'de', translate: true, timestamps: false, maxLineChars: 0, skipSilence: false, outputDir: '' }],
    ]);
    await settle();
    expect(store.jobs[1].backendId).toBe('job-2');

    bridge.emit('transcribe:result', { jobId: 'job-2', text: 'hi' });
    expect(statuses(store)).toEqual(['error', 'done', 'running']);
    expect(store.jobs[1].progress).toBe(1);
    expect(bridge.callsOf('StartTranscription')[2][0].inputPath).toBe('/m/3.mp3');
    await settle();

    bridge.emit('transcribe:error', { jobId: 'job-3', error: 'whisper failed: exit status 1' });
    expect(statuses(store)).toEqual(['error', 'done', 'error']);
    expect(store.jobs[2].error).toBe('whisper failed: exit status 1');
    expect(bridge.callsOf('StartTranscription')).toHaveLength(3);
  });

  it('settings edited after the start do not reach queued items; a reset item takes the current ones', async () => {
    const { store, bridge } = await withItems(['/m/1.mp3', '/m/2.mp3'], { PickFolder: () => '/out/Été' });
    await store.chooseOutputFolder();
    store.startNew();
    await settle();
    store.changeSetting('advancedModel', 'small');
    store.changeSetting('subtitles', false);
    store.saveNextToEachFile();
    expect(store.jobs[1].settings.modelName).toBe('large-v3-q5_0');

    bridge.emit('transcribe:canceled', { jobId: 'job-1' });
    expect(bridge.callsOf('StartTranscription')[1][0]).toMatchObject({ modelName: 'large-v3-q5_0', timestamps: true, outputDir: '/out/Été' });
    await settle();

    store.resetJob(store.jobs[0]);
    expect(store.jobs[0]).toMatchObject({ status: 'new', progress: 0, error: '', result: null });
    bridge.emit('transcribe:result', { jobId: 'job-2', text: '' });
    // The reset item waits for the next start action and nothing starts it before.
    expect(bridge.callsOf('StartTranscription')).toHaveLength(2);
    store.startNew();
    expect(bridge.callsOf('StartTranscription')[2][0]).toMatchObject({ modelName: 'small', timestamps: false, outputDir: '' });
  });

  it('a rejected start fails that item with the text and starts the next one', async () => {
    const answers = [() => Promise.reject('no model folder'), () => 'job-9'];
    const { store } = await withItems(['/m/1.mp3', '/m/2.mp3'], { StartTranscription: () => answers.shift()() });
    store.startNew();
    await settle();
    expect(statuses(store)).toEqual(['error', 'running']);
    expect(store.jobs[0].error).toBe('no model folder');
    expect(store.jobs[1].backendId).toBe('job-9');
  });

  it('progress never falls, every non-empty message is logged, and the stage follows each event', async () => {
    const { store, bridge } = await withItems(['/m/1.mp3']);
    store.startNew();
    await settle();
    const item = store.jobs[0];
    bridge.emit('transcribe:event', event('job-1', 'transcribing', 0.47, '[00:00.000 --> 00:04.000] hello'));
    bridge.emit('transcribe:event', event('job-1', 'transcribing', 0, 'whisper_init: loading model'));
    bridge.emit('transcribe:event', event('job-1', 'finalizing', 0.3, ''));
    expect(item.progress).toBe(0.47);
    expect(item.stage).toBe('finalizing');
    expect(item.log).toEqual(['[00:00.000 --> 00:04.000] hello', 'whisper_init: loading model']);
  });

  it('after 501 messages the log holds messages 2 to 501', async () => {
    const { store, bridge } = await withItems(['/m/1.mp3']);
    store.startNew();
    await settle();
    for (let i = 1; i <= 501; i++) bridge.emit('transcribe:event', event('job-1', 'transcribing', 0, `line ${i}`));
    const log = store.jobs[0].log;
    expect(log).toHaveLength(500);
    expect([log[0], log[499]]).toEqual(['line 2', 'line 501']);
  });

  it('a new run empties the log and starts again from 2 %', async () => {
    const { store, bridge } = await withItems(['/m/1.mp3']);
    store.startNew();
    await settle();
    bridge.emit('transcribe:event', event('job-1', 'transcribing', 0.8, 'old line'));
    bridge.emit('transcribe:error', { jobId: 'job-1', error: 'boom' });
    store.resetJob(store.jobs[0]);
    store.startNew();
    expect(store.jobs[0]).toMatchObject({ status: 'running', progress: 0.02, stage: 'probing', log: [] });
  });

  it('events for a job ID no item holds are ignored', async () => {
    const { store, bridge } = await withItems(['/m/1.mp3']);
    store.startNew();
    await settle();
    bridge.emit('transcribe:result', { jobId: 'someone-else' });
    bridge.emit('transcribe:event', event('someone-else', 'done', 1, 'x'));
    expect(store.jobs[0]).toMatchObject({ status: 'running', progress: 0.02, log: [] });
  });
});

describe('events that arrive before the start call returns', () => {
  async function racing() {
    const reply = deferred();
    const t = await withItems(['/m/1.mp3', '/m/2.mp3'], {
      StartTranscription: () => (t.bridge.callsOf('StartTranscription').length === 1 ? reply.promise : 'job-2'),
    });
    t.store.startNew();
    return { ...t, reply };
  }

  it.each([
    ['transcribe:result', { jobId: 'job-1', text: 'fast' }, 'done'],
    ['transcribe:error', { jobId: 'job-1', error: 'ffmpeg failed' }, 'error'],
    ['transcribe:canceled', { jobId: 'job-1' }, 'canceled'],
  ])('an early %s still ends the item and the queue moves on', async (name, payload, status) => {
    const { store, bridge, reply } = await racing();
    bridge.emit('transcribe:event', event('job-1', 'extracting_audio', 0.05, 'Extracting audio...'));
    bridge.emit(name, payload);
    expect(statuses(store)).toEqual(['running', 'queued']);

    reply.resolve('job-1');
    await settle();
    expect(store.jobs[0]).toMatchObject({ backendId: 'job-1', status, stage: 'extracting_audio' });
    expect(store.jobs[0].log).toEqual(['Extracting audio...']);
    expect(statuses(store)[1]).toBe('running');
    expect(bridge.callsOf('StartTranscription')).toHaveLength(2);
  });

  it('held events are applied in arrival order, before later ones', async () => {
    const { store, bridge, reply } = await racing();
    bridge.emit('transcribe:event', event('job-1', 'probing', 0, 'a'));
    bridge.emit('transcribe:event', event('job-1', 'transcribing', 0.4, 'b'));
    reply.resolve('job-1');
    await settle();
    bridge.emit('transcribe:event', event('job-1', 'transcribing', 0.5, 'c'));
    expect(store.jobs[0]).toMatchObject({ stage: 'transcribing', progress: 0.5, log: ['a', 'b', 'c'] });
  });

  it('events held for another job ID are dropped, not applied later', async () => {
    const { store, bridge, reply } = await racing();
    bridge.emit('transcribe:result', { jobId: 'stray' });
    reply.resolve('job-1');
    await settle();
    expect(store.jobs[0].status).toBe('running');
    expect(statuses(store)[1]).toBe('queued');
  });

  it('cancel does nothing until the ID is known, then cancels that ID', async () => {
    const { store, bridge, reply } = await racing();
    store.cancelJob(store.jobs[0]);
    expect(bridge.callsOf('CancelTranscription')).toEqual([]);
    reply.resolve('job-1');
    await settle();
    store.cancelJob(store.jobs[0]);
    expect(bridge.callsOf('CancelTranscription')).toEqual([['job-1']]);
  });
  it('on a second run the previous run\'s ID neither matches events nor is cancelled', async () => {
    const second = deferred();
    const answers = [() => 'job-1', () => second.promise];
    const { store, bridge } = await withItems(['/m/1.mp3'], { StartTranscription: () => answers.shift()() });
    store.startNew();
    await settle();
    bridge.emit('transcribe:error', { jobId: 'job-1', error: 'first' });
    store.resetJob(store.jobs[0]);
    store.startNew();
    store.cancelJob(store.jobs[0]);
    bridge.emit('transcribe:canceled', { jobId: 'job-1' });
    expect(bridge.callsOf('CancelTranscription')).toEqual([]);
    expect(store.jobs[0].status).toBe('running');
    second.resolve('job-2');
    await settle();
    expect(store.jobs[0].backendId).toBe('job-2');
  });
});

describe('cancel, un-queue, remove, select and reset', () => {
  it('"Remove from queue" makes a queued item new; Cancel keeps the running one running until canceled', async () => {
    const { store, bridge } = await withItems(['/m/1.mp3', '/m/2.mp3', '/m/3.mp3']);
    store.startNew();
    await settle();
    store.cancelJob(store.jobs[1]);
    expect(statuses(store)).toEqual(['running', 'new', 'queued']);

    store.cancelJob(store.jobs[0]);
    expect(bridge.callsOf('CancelTranscription')).toEqual([['job-1']]);
    expect(store.jobs[0].status).toBe('running');

    bridge.emit('transcribe:canceled', { jobId: 'job-1' });
    expect(statuses(store)).toEqual(['canceled', 'new', 'running']);

    // Neither a finished item nor a new one reacts to cancel.
    store.cancelJob(store.jobs[0]);
    store.cancelJob(store.jobs[1]);
    expect(statuses(store)).toEqual(['canceled', 'new', 'running']);
    expect(bridge.callsOf('CancelTranscription')).toHaveLength(1);
  });

  it('remove: the running item stays; the selected one passes the selection to the first item; the last leaves none', async () => {
    const { store } = await withItems(['/m/1.mp3', '/m/2.mp3', '/m/3.mp3']);
    store.startNew();
    await settle();
    const [first, second, third] = store.jobs;
    store.select(third);
    store.removeJob(first);
    expect(store.jobs).toHaveLength(3);

    store.removeJob(second); // queued items can be removed too
    expect(store.jobs.map((j) => j.id)).toEqual([1, 3]);
    expect(store.selectedId).toBe(3);

    store.removeJob(third);
    expect(store.selectedId).toBe(1);
    expect(store.selectedJob).toBe(first);
  });

  it('removing the only item empties the list and the selection', async () => {
    const { store } = await withItems(['/m/1.mp3']);
    store.removeJob(store.jobs[0]);
    expect(store.jobs).toEqual([]);
    expect(store.selectedId).toBe(null);
    expect(store.selectedJob).toBe(null);
  });

  it('newCount and selectedJob follow the list', async () => {
    const { store } = await withItems(['/m/1.mp3', '/m/2.mp3']);
    expect(store.newCount).toBe(2);
    store.select(store.jobs[1]);
    expect(store.selectedJob.name).toBe('2.mp3');
    store.startNew();
    expect(store.newCount).toBe(0);
  });

  it('reset applies only to finished items', async () => {
    const { store } = await withItems(['/m/1.mp3', '/m/2.mp3']);
    store.startNew();
    store.resetJob(store.jobs[0]);
    store.resetJob(store.jobs[1]);
    expect(statuses(store)).toEqual(['running', 'queued']);
  });

  it('dismiss empties the banner', async () => {
    const { store, bridge } = setup();
    await failWith(store, bridge, 'x');
    store.dismissError();
    expect(store.errorText).toBe('');
  });
});

describe('catalogue and model downloads', () => {
  const row = (name, installed) => ({ name, sizeBytes: 147951465, installed });

  it('subscribes to the backend events once at start-up and reads the catalogue', async () => {
    const { store, bridge } = setup({ ModelCatalog: () => [row('base', false)] });
    expect(bridge.subscribed().sort()).toEqual(
      [
        'files:opened',
        'media:probed',
        'media:done',
        'model:canceled',
        'model:done',
        'model:error',
        'model:progress',
        'model:changed',
        'transcribe:canceled',
        'transcribe:error',
        'transcribe:event',
        'transcribe:result',
      ].sort(),
    );
    await settle();
    expect(store.catalog).toEqual([row('base', false)]);
  });

  it.each([
    ['null', () => null],
    ['a rejection', () => Promise.reject('boom')],
  ])('a catalogue read giving %s leaves the catalogue empty', async (_, answer) => {
    const { store } = setup({ ModelCatalog: answer });
    await settle();
    expect(store.catalog).toEqual([]);
  });

  describe('with a clock', () => {
    beforeEach(() => {
      vi.useFakeTimers();
      vi.setSystemTime(1_000_000);
    });
    afterEach(() => vi.useRealTimers());

    it('a download runs through progress, error, retry, cancel and done', async () => {
      let installed = false;
      const { store, bridge } = setup({ ModelCatalog: () => [row('base', installed)] });
      store.startDownload('base');
      expect(store.downloads.base).toMatchObject({ received: 0, total: 0, status: 'downloading', attempt: 1 });
      expect(bridge.callsOf('DownloadModel')).toEqual([['base']]);

      // Speed over the samples so far: 20 MiB in 2 s.
      bridge.emit('model:progress', { name: 'base', received: 2097152, total: 147951465 });
      vi.advanceTimersByTime(2000);
      bridge.emit('model:progress', { name: 'base', received: 2097152 + 20971520, total: 147951465 });
      expect(store.downloads.base).toMatchObject({
        received: 2097152 + 20971520,
        total: 147951465,
        status: 'downloading',
        bytesPerSec: 10485760,
      });

      bridge.emit('model:error', { name: 'base', error: 'checksum mismatch for base: …', kind: 'damaged' });
      expect(store.downloads.base).toEqual({
        status: 'error',
        attempt: 1,
        error: 'checksum mismatch for base: …',
        kind: 'damaged',
        neededBytes: 0,
        freeBytes: 0,
      });

      // A retry that fails at once still shows as under way for a moment, and counts.
      store.startDownload('base');
      bridge.emit('model:error', { name: 'base', error: 'connecting to …', kind: 'unreachable' });
      expect(store.downloads.base).toMatchObject({ status: 'downloading', attempt: 2 });
      vi.advanceTimersByTime(MIN_ATTEMPT_MS);
      expect(store.downloads.base).toMatchObject({ status: 'error', attempt: 2, kind: 'unreachable' });

      store.startDownload('base');
      expect(store.downloads.base).toMatchObject({ received: 0, total: 0, status: 'downloading', attempt: 3 });
      store.cancelDownload('base');
      expect(bridge.callsOf('CancelModelDownload')).toEqual([['base']]);
      expect(store.downloads.base.status).toBe('downloading');
      bridge.emit('model:canceled', { name: 'base' });
      expect('base' in store.downloads).toBe(false);

      // Progress with no click first (another window's download) still shows.
      bridge.emit('model:progress', { name: 'base', received: 5, total: 10 });
      expect(store.downloads.base).toMatchObject({ received: 5, attempt: 1 });
      installed = true;
      bridge.emit('model:done', { name: 'base' });
      expect('base' in store.downloads).toBe(false);
      await vi.runAllTimersAsync();
      expect(store.catalog).toEqual([row('base', true)]);
    });

    it('a rejected download start becomes a failed download that can be retried', async () => {
      const { store } = setup({ DownloadModel: (name) => Promise.reject(`unknown model: ${name}`) });
      store.startDownload('nope');
      await vi.advanceTimersByTimeAsync(MIN_ATTEMPT_MS);
      expect(store.downloads.nope).toEqual({ status: 'error', attempt: 1, error: 'unknown model: nope', kind: '' });
    });
  });

  it('a cancelled or failed download reads the catalogue again for the bytes it kept', async () => {
    let kept = 0;
    const { store, bridge } = setup({ ModelCatalog: () => [{ ...row('base', false), partBytes: kept }] });
    await settle();
    for (const [event, bytes] of [['model:canceled', 5], ['model:error', 9]]) {
      kept = bytes;
      bridge.emit(event, { name: 'base', error: 'x' });
      await settle();
      expect(store.catalog[0].partBytes).toBe(bytes);
    }
  });

  it('a change in the model folder reads the catalogue again', async () => {
    let installed = false;
    const { store, bridge } = setup({ ModelCatalog: () => [row('base', installed)] });
    await settle();
    installed = true;
    bridge.emit('model:changed', {});
    await settle();
    expect(store.catalog).toEqual([row('base', true)]);
  });

  it('deleting a model is refused while the queue needs it, else asked of the backend', async () => {
    let installed = true;
    const { store, bridge } = setup({
      ModelCatalog: () => [row('base', installed)],
      DeleteModel: (name) => (name === 'base' ? void (installed = false) : Promise.reject(`${name} is not installed`)),
    });
    await store.addPaths(['/m/a.mp3', '/m/b.mp3']);
    store.choosePreset('fast');
    store.startNew(); // a.mp3 runs with base, b.mp3 waits for it
    expect(await store.deleteModel('base')).toBe(false);
    expect(store.modelNotice).toEqual({ name: 'base', text: 'base is in use: “a.mp3” is transcribing with it' });
    bridge.emit('transcribe:result', { jobId: 'job-1', text: '' });
    await settle();
    expect(await store.deleteModel('base')).toBe(false);
    expect(store.modelNotice.text).toBe('base is in use: “b.mp3” is transcribing with it');
    bridge.emit('transcribe:result', { jobId: 'job-2', text: '' });
    await settle();
    expect(bridge.callsOf('DeleteModel')).toEqual([]);

    expect(await store.deleteModel('base')).toBe(true);
    expect(store.modelNotice).toBe(null);
    expect(store.catalog).toEqual([row('base', false)]);
    expect(await store.deleteModel('tiny')).toBe(false);
    expect(store.modelNotice).toEqual({ name: 'tiny', text: 'tiny is not installed' });
  });

  it('of two overlapping catalogue reads the later one wins', async () => {
    const replies = [];
    const { store } = setup({
      ModelCatalog: () => {
        const d = deferred();
        replies.push(d);
        return d.promise;
      },
    });
    store.refreshCatalog();
    replies[1].resolve([row('base', true)]);
    await settle();
    replies[0].resolve([row('base', false)]);
    await settle();
    expect(store.catalog).toEqual([row('base', true)]);
  });
});

describe('the end of the queue and the player source', () => {
  it.each([
    [3, 0, '3 files transcribed'],
    [1, 0, '1 file transcribed'],
    [2, 1, '2 transcribed, 1 failed'],
    [0, 1, '1 file failed'],
    [0, 2, '2 files failed'],
  ])('%i done and %i failed read "%s"', (done, failed, text) => {
    expect(queueSummary(done, failed)).toBe(text);
  });

  it('one notification when the last queued file ends, counting rejected starts and leaving cancels out', async () => {
    let n = 0;
    const { store, bridge } = await withItems(['/m/1.mp3', '/m/2.mp3', '/m/3.mp3', '/m/4.mp3'], {
      StartTranscription: () => (++n === 2 ? Promise.reject('no model') : `job-${n}`),
    });
    store.startNew();
    await settle();
    bridge.emit('transcribe:result', { jobId: 'job-1', text: 'a' });
    await settle(); // job 2 is refused, job 3 starts
    expect(bridge.callsOf('NotifyQueueFinished')).toEqual([]);
    bridge.emit('transcribe:canceled', { jobId: 'job-3' });
    await settle();
    bridge.emit('transcribe:result', { jobId: 'job-4', text: 'b' });
    expect(bridge.callsOf('NotifyQueueFinished')).toEqual([['2 transcribed, 1 failed']]);

    // The next run counts afresh; a run that was only cancelled says nothing.
    store.resetJob(store.jobs[0]);
    store.resetJob(store.jobs[2]);
    store.startNew();
    await settle();
    bridge.emit('transcribe:canceled', { jobId: 'job-5' });
    await settle();
    bridge.emit('transcribe:canceled', { jobId: 'job-6' });
    expect(bridge.callsOf('NotifyQueueFinished')).toHaveLength(1);
    store.resetJob(store.jobs[0]);
    store.startNew();
    await settle();
    bridge.emit('transcribe:error', { jobId: 'job-7', error: 'x' });
    expect(bridge.callsOf('NotifyQueueFinished')).toEqual([['2 transcribed, 1 failed'], ['1 file failed']]);
  });

  it('the player source is the shell address of the handle, or null when refused or not served', async () => {
    const bridge = fakeBridge({
      MediaHandle: (p) => (p === '/m/ok.mp3' ? 'h-1' : Promise.reject('not a file of the list: "x"')),
    });
    bridge.mediaURL = (h) => `http://127.0.0.1:9/media/${h}`;
    const store = createStore(bridge);
    expect(await store.mediaSource('/m/ok.mp3')).toBe('http://127.0.0.1:9/media/h-1');
    expect(await store.mediaSource('/etc/passwd')).toBeNull();
    bridge.mediaURL = () => '';
    expect(await store.mediaSource('/m/ok.mp3')).toBeNull();
  });
});
