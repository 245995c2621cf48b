import { describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { createStore } from '../src/lib/store.svelte.js';
import { SAVE_GAP_MS } from '../src/lib/state/persistence.svelte.js';
import { deferred, fakeBridge, mediaInfo, probeAll, settle, until } from './fake-bridge.js';

const catalogWith = (...installed) =>
  ['base', 'large-v3-q5_0', 'large-v3', 'large-turbo'].map((name) => ({ name, sizeBytes: 1, installed: installed.includes(name) }));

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

const doneSaved = (over = {}) => ({
  path: '/m/talk.mp3',
  name: 'talk.mp3',
  sizeBytes: 2048,
  durationMs: 61000,
  status: 'done',
  settings: { modelName: 'base', language: 'de', translate: false, timestamps: true, maxLineChars: 0 },
  result: { textPath: '/m/talk.transcript-2.txt', jsonPath: '/m/talk.transcript-2.json', durationMs: 900, finishedAt: 1e12 },
  ...over,
});

describe('restoring the session', () => {
  it('brings back settings, finished items (reopened from their files when shown), gone ones and new ones', async () => {
    const { store, bridge } = setup({
      LoadSession: () => ({
        settings: { preset: 'accurate', advancedModel: '', language: 'fr', translate: true, subtitles: false, maxLineChars: 0, skipSilence: true },
        jobs: [
          doneSaved(),
          doneSaved({
            path: '/m/old.mp3',
            name: 'old.mp3',
            gone: 'The transcript is no longer there: /m/old.transcript.txt',
            result: { textPath: '/m/old.transcript.txt' },
          }),
          { path: '/m/next.wav', name: 'next.wav', sizeBytes: 1, durationMs: 2, status: 'new' },
        ],
      }),
      ReopenResult: () => ({ text: ' Hello.\n', segments: [{ startMs: 0, endMs: 1, text: ' Hello.' }] }),
    });
    await settle();
    expect(store.settings).toMatchObject({ preset: 'accurate', language: 'fr', translate: true, subtitles: false, skipSilence: true });
    expect(store.jobs.map((j) => [j.name, j.status, Boolean(j.missing)])).toEqual([
      ['talk.mp3', 'done', false],
      ['old.mp3', 'done', true],
      ['next.wav', 'new', false],
    ]);
    // The first item is shown at once, so its transcript is read from its own file.
    expect(store.selectedId).toBe(store.jobs[0].id);
    expect(bridge.callsOf('ReopenResult')).toEqual([['/m/talk.transcript-2.txt']]);
    await settle();
    expect(store.jobs[0].result).toMatchObject({ text: ' Hello.\n', jsonPath: '/m/talk.transcript-2.json', durationMs: 900 });
    expect(store.jobs[0].result.segments).toHaveLength(1);
    expect(store.jobs[1].missing).toBe('The transcript is no longer there: /m/old.transcript.txt');

    // Shown again, it is not read again; the gone item is not read at all.
    store.select(store.jobs[1]);
    store.select(store.jobs[0]);
    expect(bridge.callsOf('ReopenResult')).toHaveLength(1);
    // Restoring saved nothing: the file already holds this.
    expect(bridge.callsOf('SaveJobs')).toEqual([]);
    expect(bridge.callsOf('SaveSettings')).toEqual([]);
  });

  it('a transcript that cannot be read any more marks the item gone, and it can be removed', async () => {
    const { store, bridge } = setup({
      LoadSession: () => ({ settings: null, jobs: [doneSaved()] }),
      ReopenResult: () => Promise.reject('read /m/talk.transcript-2.txt: no such file or directory'),
    });
    await settle();
    await settle();
    expect(store.jobs[0].missing).toBe('read /m/talk.transcript-2.txt: no such file or directory');
    store.removeJob(store.jobs[0]);
    expect(store.jobs).toEqual([]);
    flushSync();
    expect(bridge.callsOf('SaveJobs')).toEqual([[[]]]);
  });

  it('a failed read of the session starts empty and says why; later changes are still saved', async () => {
    const { store, bridge } = setup({ LoadSession: () => Promise.reject('LoadSession: not bound') });
    await settle();
    expect(store.errorText).toBe('not bound'); // never the operation's name
    await store.addPaths(['/m/a.mp3']);
    expect(bridge.callsOf('SaveJobs').at(-1)[0]).toEqual([
      { path: '/m/a.mp3', name: 'a.mp3', sizeBytes: 2048, durationMs: 125000, status: 'new' },
    ]);
  });

  it('nothing is saved before the session is read, so defaults never overwrite it', async () => {
    const load = deferred();
    const { store, bridge } = setup({ LoadSession: () => load.promise });
    store.changeSetting('language', 'de');
    flushSync();
    await store.addPaths(['/m/a.mp3']);
    expect(bridge.callsOf('SaveSettings')).toEqual([]);
    expect(bridge.callsOf('SaveJobs')).toEqual([]);
    load.resolve({ settings: { preset: 'fast', language: 'it' }, jobs: [doneSaved()] });
    await settle();
    // The dropped file stays after the restored item.
    expect(store.jobs.map((j) => j.name)).toEqual(['talk.mp3', 'a.mp3']);
    expect(bridge.callsOf('SaveJobs').at(-1)[0].map((j) => j.status)).toEqual(['done', 'new']);
  });
});

describe('outcomes kept across a restart', () => {
  it('a failed item comes back failed with its sentence, an interrupted one says so, and both go back as they came', async () => {
    const base = { sizeBytes: 1, durationMs: 2 };
    const saved = [
      { ...base, path: '/m/cap.mp4', name: 'cap.mp4', status: 'failed', error: 'cap.mp4 has no sound track', kind: 'no_sound' },
      { ...base, path: '/m/long.wav', name: 'long.wav', status: 'interrupted' },
      { ...base, path: '/m/odd.wav', name: 'odd.wav', status: 'failed' }, // written by hand: no text, no kind
    ];
    const { store, bridge } = setup({ LoadSession: () => ({ settings: null, jobs: saved }) });
    await settle();
    expect(store.jobs.map((j) => [j.name, j.status, j.kind, j.error])).toEqual([
      ['cap.mp4', 'error', 'no_sound', 'cap.mp4 has no sound track'],
      ['long.wav', 'error', 'interrupted', ''],
      ['odd.wav', 'error', '', ''],
    ]);
    // Trying again makes the interrupted file new; the others stay as they were.
    store.resetJob(store.jobs[1]);
    flushSync();
    expect(bridge.callsOf('SaveJobs').at(-1)[0].map((j) => j.status)).toEqual(['failed', 'new', 'failed']);
    expect(bridge.callsOf('SaveJobs').at(-1)[0][0]).toEqual(saved[0]);
  });
});

describe('saving as things change', () => {
  it('settings once per change, the list when an item finishes, and "Clear finished"', async () => {
    const { store, bridge } = setup({ LoadSession: () => ({ settings: null, jobs: [] }) });
    await settle();
    store.changeSetting('language', 'de');
    store.changeSetting('maxLineChars', '42');
    flushSync();
    expect(bridge.callsOf('SaveSettings')).toEqual([
      [{ preset: '', advancedModel: '', language: 'de', translate: false, subtitles: true, maxLineChars: 42 }],
    ]);
    store.choosePreset('fast');
    flushSync();
    await store.saveNow();
    expect(bridge.callsOf('SaveSettings').at(-1)[0].preset).toBe('fast');

    await store.addPaths(['/m/1.mp3', '/m/2.mp3']);
    store.startNew();
    await settle();
    const saves = bridge.callsOf('SaveJobs').length;
    bridge.emit('transcribe:event', { jobId: 'job-1', stage: 'transcribing', progress: 0.5, message: 'x' });
    expect(bridge.callsOf('SaveJobs')).toHaveLength(saves); // progress is not worth a write
    bridge.emit('transcribe:result', { jobId: 'job-1', text: ' a', textPath: '/m/1.transcript.txt', durationMs: 5 });
    flushSync();
    await store.saveNow();
    const afterResult = bridge.callsOf('SaveJobs').at(-1)[0];
    // The next file has started: should the program end now, it comes back interrupted.
    expect(afterResult.map((j) => j.status)).toEqual(['done', 'running']);
    expect(afterResult[0].settings).toEqual({ modelName: 'base', language: 'de', translate: false, timestamps: true, maxLineChars: 42, quickDecoding: true });
    expect(afterResult[0].result.finishedAt).toBeGreaterThan(0);

    await settle();
    bridge.emit('transcribe:error', { jobId: 'job-2', error: 'boom' });
    store.clearFinished();
    expect(store.jobs).toEqual([]);
    flushSync();
    await store.saveNow();
    expect(bridge.callsOf('SaveJobs').at(-1)).toEqual([[]]);
  });
});

describe('writes kept apart', () => {
  it('while files are read the list is written a gap apart, at once when reading ends; other changes at once', async () => {
    const times = [];
    const { store, bridge } = setup({
      LoadSession: () => ({ settings: null, jobs: [] }),
      ProbeMediaFiles: () => 'b1',
      SaveJobs: () => void times.push(Date.now()),
    });
    await settle();
    const paths = Array.from({ length: 40 }, (_, i) => `/m/${i}.mp3`);
    const listed = store.addPaths(paths);
    await settle();
    // Four files a frame for ten frames, as a batch read side by side arrives.
    for (let i = 0; i < paths.length; i += 4) {
      for (const path of paths.slice(i, i + 4)) bridge.emit('media:probed', { batch: 'b1', path, info: mediaInfo(path) });
      await until(() => store.jobs.length === i + 4, `${i + 4} listed`);
    }
    const whileReading = bridge.callsOf('SaveJobs').length;
    expect(whileReading).toBeLessThan(10);
    for (let i = 1; i < times.length; i++) expect(times[i] - times[i - 1]).toBeGreaterThanOrEqual(SAVE_GAP_MS - 5);
    bridge.emit('media:done', { batch: 'b1' });
    await listed;
    flushSync();
    await settle();
    const last = bridge.callsOf('SaveJobs').at(-1)[0];
    expect(last.map((j) => j.path)).toEqual(paths);

    // Not reading: each change goes out as it comes, as the window may close any moment.
    const before = bridge.callsOf('SaveSettings').length;
    store.changeSetting('maxLineChars', '30');
    flushSync();
    await settle();
    store.changeSetting('maxLineChars', '31');
    flushSync();
    expect(bridge.callsOf('SaveSettings').slice(before).map(([x]) => x.maxLineChars)).toEqual([30, 31]);
  });

  it('a write under way holds the next, which then sends the latest; saveNow settles once the backend answered', async () => {
    const answers = [];
    const { store, bridge } = setup({
      LoadSession: () => ({ settings: null, jobs: [] }),
      SaveJobs: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    await settle();
    const names = () => bridge.callsOf('SaveJobs').map(([jobs]) => jobs.map((j) => j.name));
    await store.addPaths(['/m/1.mp3']);
    await store.addPaths(['/m/2.mp3']);
    await store.addPaths(['/m/3.mp3']);
    // So an older list can never land after a newer one.
    expect(names()).toEqual([['1.mp3']]);
    let saved = false;
    const flushed = store.saveNow().then(() => (saved = true));
    await settle();
    expect(saved).toBe(false);
    answers[0].resolve(null);
    await until(() => names().length === 2, 'the latest list sent');
    expect(names()[1]).toEqual(['1.mp3', '2.mp3', '3.mp3']);
    await settle();
    expect(saved).toBe(false);
    answers[1].resolve(null);
    await flushed;
  });
});

describe('choosing for the user', () => {
  it.each([
    ['exactly one preset installed, nothing chosen', { settings: null }, ['base'], 'fast'],
    ['that one among non-preset models', { settings: null }, ['large-v3', 'large-turbo'], 'accurate'],
    ['two installed', { settings: null }, ['base', 'large-v3'], 'balanced'],
    ['none installed', { settings: null }, [], 'balanced'],
    ['the user chose before', { settings: { preset: 'balanced' } }, ['base'], 'balanced'],
    ['an own model is chosen', { settings: { advancedModel: 'large-turbo' } }, ['base'], 'balanced'],
  ])('%s', async (_name, session, installed, preset) => {
    const { store } = setup({ LoadSession: () => ({ jobs: [], ...session }), ModelCatalog: () => catalogWith(...installed) });
    await settle();
    await settle();
    expect(store.settings.preset).toBe(preset);
  });
});

describe('options that hold jobs back', () => {
  it('large-turbo never sends translate; a bad line length keeps Start from running', async () => {
    const { store, bridge } = setup({ LoadSession: () => ({ settings: null, jobs: [] }) });
    await settle();
    await store.addPaths(['/m/1.mp3']);
    store.changeSetting('advancedModel', 'large-turbo');
    store.changeSetting('translate', true);
    store.changeSetting('maxLineChars', 'x');
    expect(store.settingsProblem).toMatch(/^Max characters per line/);
    store.startNew();
    expect(bridge.callsOf('StartTranscription')).toEqual([]);
    store.changeSetting('subtitles', false); // the length only matters with subtitles
    expect(store.settingsProblem).toBe('');
    store.startNew();
    expect(bridge.callsOf('StartTranscription')[0][0]).toMatchObject({ modelName: 'large-turbo', translate: false, maxLineChars: 0 });
  });
});

describe('"Save transcripts to"', () => {
  it('comes back from the session, changes only when the folder dialog chose one, and is saved with each change', async () => {
    const answers = [() => '/home/u/Transcripts', () => '', () => Promise.reject('the window is closed')];
    const { store, bridge } = setup({
      LoadSession: () => ({ settings: { preset: 'fast', outputDir: '/media/usb/Notes' }, jobs: [] }),
      PickFolder: () => answers.shift()(),
    });
    await settle();
    expect(store.settings.outputDir).toBe('/media/usb/Notes');

    // The folder after each answer above, and the banner.
    const steps = [
      ['/home/u/Transcripts', ''],
      ['/home/u/Transcripts', ''], // cancelled: the choice stays
      ['/home/u/Transcripts', 'the window is closed'],
    ];
    for (const [folder, banner] of steps) {
      await store.chooseOutputFolder();
      expect(store.settings.outputDir).toBe(folder);
      expect(store.errorText).toBe(banner);
    }
    flushSync();
    await store.saveNow();
    expect(bridge.callsOf('SaveSettings').at(-1)[0].outputDir).toBe('/home/u/Transcripts');

    store.saveNextToEachFile();
    flushSync();
    await store.saveNow();
    // Next to each file is the default, written as no field at all.
    expect(bridge.callsOf('SaveSettings').at(-1)[0]).not.toHaveProperty('outputDir');
  });

  it('a finished item keeps the folder it ran with, whatever is chosen later, and a restored one keeps it too', async () => {
    const { store, bridge } = setup({
      LoadSession: () => ({ settings: null, jobs: [doneSaved({ settings: { ...doneSaved().settings, outputDir: '/srv/old' } })] }),
      PickFolder: () => '/srv/out',
    });
    await settle();
    await store.chooseOutputFolder();
    await store.addPaths(['/m/1.mp3']);
    store.startNew();
    await settle();
    store.saveNextToEachFile();
    bridge.emit('transcribe:result', { jobId: 'job-1', text: ' a', textPath: '/srv/out/1.transcript.txt', durationMs: 5 });
    flushSync();
    await store.saveNow();
    const saved = bridge.callsOf('SaveJobs').at(-1)[0];
    expect(saved.map((j) => j.settings.outputDir)).toEqual(['/srv/old', '/srv/out']);
    expect(store.jobs.map((j) => j.settings.outputDir)).toEqual(['/srv/old', '/srv/out']);
  });
});
