import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import FailureCard from '../src/lib/components/FailureCard.svelte';
import ResultsView from '../src/lib/components/ResultsView.svelte';
import SaveAsMenu from '../src/lib/components/SaveAsMenu.svelte';
import SettingsPanel from '../src/lib/components/SettingsPanel.svelte';
import { STORE_KEY } from '../src/lib/context.js';
import { createStore } from '../src/lib/store.svelte.js';
import { deferred, fakeBridge, openAdvanced, probeAll, settle } from './fake-bridge.js';

afterEach(cleanup);

const FORMATS = [
  { name: 'txt', ext: '.txt', label: 'Plain text' },
  { name: 'srt', ext: '.srt', label: 'SRT subtitles' },
  { name: 'pdf', ext: '.pdf', label: 'PDF document' },
  { name: 'odt', ext: '.odt', label: 'OpenDocument text' }, // one the page has no message for
];
const SEGMENTS = [
  { startMs: 0, endMs: 1500, text: ' Réunion, été.' },
  { startMs: 1500, endMs: 3000, text: ' 会議' },
];
const doneJob = (over = {}) => ({
  path: '/m/Réunion (final).mp3',
  name: 'Réunion (final).mp3',
  sizeBytes: 1,
  durationMs: 3000,
  status: 'done',
  settings: { modelName: 'base', language: '', translate: false, timestamps: true, maxLineChars: 42 },
  result: { textPath: '/m/Réunion_(final).transcript.txt', durationMs: 5, finishedAt: 1 },
  ...over,
});

// A store whose session holds finished items, each read back with SEGMENTS.
async function setup(handlers = {}, jobs = [doneJob()]) {
  const bridge = fakeBridge({
    ModelCatalog: () => [],
    ProbeMedia: probeAll,
    LoadSession: () => ({ settings: null, jobs }),
    ReopenResult: () => ({ text: 'x', segments: SEGMENTS }),
    ExportFormats: () => FORMATS,
    ...handlers,
  });
  const store = createStore(bridge);
  store.start(window);
  await settle();
  await settle();
  return { store, bridge, item: store.jobs[0] };
}

describe('Save As in the store', () => {
  it.each([
    ['the run as it came, subtitle lines as the run made them', null, {}, SEGMENTS, 42],
    ['the unsaved corrections', [{ startMs: 0, endMs: 900, text: ' Fixed.' }], {}, [{ startMs: 0, endMs: 900, text: ' Fixed.' }], 42],
    ['a run without subtitles: one cue a segment', null, { timestamps: false, maxLineChars: 30 }, SEGMENTS, 0],
  ])('writes %s', async (_name, edits, settings, segments, maxLineChars) => {
    const { store, bridge, item } = await setup({ SaveTranscriptAs: () => ({ path: '/out/r.pdf', format: 'pdf' }) }, [
      doneJob({ settings: { ...doneJob().settings, ...settings } }),
    ]);
    item.edits = edits;
    await store.saveTranscriptAs(item, 'pdf', { times: true });
    expect(bridge.callsOf('SaveTranscriptAs')).toEqual([
      [{ inputPath: '/m/Réunion (final).mp3', textPath: '/m/Réunion_(final).transcript.txt', format: 'pdf', segments, times: true, maxLineChars }],
    ]);
  });

  it('remembers what was written; a cancelled dialog changes nothing; a failure is said and frees the menu', async () => {
    const answers = [() => ({ path: '/out/r.srt', format: 'srt' }), () => null, () => Promise.reject({ message: 'write /out/r.pdf: disk full', kind: 'disk_full' })];
    const { store, item } = await setup({ SaveTranscriptAs: () => answers.shift()() });
    // [the saved file after, the banner after]
    const steps = [
      ['/out/r.srt', ''],
      ['/out/r.srt', ''],
      // Said by its kind, in plain words: the tool's text is not the sentence.
      ['/out/r.srt', /^The disk is full\./],
    ];
    for (const [path, banner] of steps) {
      await store.saveTranscriptAs(item, 'srt');
      expect(store.saveAs.saved).toEqual({ itemId: item.id, path, format: 'srt' });
      if (banner instanceof RegExp) expect(store.errorText).toMatch(banner);
      else expect(store.errorText).toBe(banner);
      expect(store.saveAs.busyFor).toBe(null);
    }
  });

  it('one save dialog at a time', async () => {
    const answer = deferred();
    const { store, bridge, item } = await setup({ SaveTranscriptAs: () => answer.promise });
    const first = store.saveTranscriptAs(item, 'txt');
    expect(await store.saveTranscriptAs(item, 'pdf')).toBe(null);
    answer.resolve({ path: '/m/a.txt', format: 'txt' });
    expect(await first).toMatchObject({ path: '/m/a.txt' });
    expect(bridge.callsOf('SaveTranscriptAs')).toHaveLength(1);
  });

  it('openSaveAs opens the menu of a finished item only, selecting it; the formats are asked once, again after a failure', async () => {
    const answers = [() => Promise.reject('not bound'), () => FORMATS];
    const { store, bridge } = await setup({ ExportFormats: () => answers.shift()() }, [
      doneJob(),
      { path: '/m/new.wav', name: 'new.wav', sizeBytes: 1, durationMs: 1, status: 'new' },
    ]);
    const [done, fresh] = store.jobs;
    store.select(fresh);
    store.openSaveAs(fresh);
    expect(store.saveAs.openFor).toBe(null);
    expect(store.selectedId).toBe(fresh.id);

    store.openSaveAs(done);
    expect(store.saveAs.openFor).toBe(done.id);
    expect(store.selectedId).toBe(done.id);
    await settle();
    expect(store.errorText).toBe('not bound');
    store.closeSaveAs();
    store.openSaveAs(done);
    await settle();
    store.openSaveAs(done);
    await settle();
    expect(store.saveAs.formats).toEqual(FORMATS);
    expect(bridge.callsOf('ExportFormats')).toHaveLength(2);
  });
});

describe('the Save as… menu', () => {
  async function renderMenu(handlers) {
    const t = await setup({ SaveTranscriptAs: () => ({ path: '/out/r.pdf', format: 'pdf' }), ...handlers });
    render(SaveAsMenu, { props: { job: t.item }, context: new Map([[STORE_KEY, t.store]]) });
    return t;
  }
  const menu = () => screen.queryByRole('menu');

  it('opened by the store (as the editor does), lists each format with its extension and saves the chosen one with the times asked for', async () => {
    const { store, bridge, item } = await renderMenu();
    expect(menu()).toBeNull();
    store.openSaveAs(item);
    await settle();
    flushSync();
    const entries = within(menu()).getAllByRole('menuitem');
    expect(entries.map((e) => e.textContent)).toEqual(['Plain text.txt', 'SRT subtitles.srt', 'PDF document.pdf', 'OpenDocument text.odt']);
    await fireEvent.click(within(menu()).getByRole('menuitemcheckbox'));
    await fireEvent.click(entries[2]);
    await settle();
    flushSync();
    expect(bridge.callsOf('SaveTranscriptAs')[0][0]).toMatchObject({ format: 'pdf', times: true });
    expect(menu()).toBeNull();
    expect(store.saveAs.openFor).toBe(null);
  });

  it('says when unsaved corrections go into the file; Up and Down move between the formats', async () => {
    const { store, item } = await renderMenu();
    item.edits = [{ startMs: 0, endMs: 1, text: ' x' }];
    store.openSaveAs(item);
    await settle();
    flushSync();
    expect(menu().textContent).toMatch('With your unsaved corrections');
    const entries = within(menu()).getAllByRole('menuitem');
    await settle();
    expect(document.activeElement).toBe(entries[0]);
    await fireEvent.keyDown(entries[0], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(within(menu()).getByRole('menuitemcheckbox'));
    await fireEvent.keyDown(document.activeElement, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(entries[0]);
  });
});

describe('the results view', () => {
  it('carries the menu in its header, what Save As wrote below the run\'s files, and the folder the run saved in', async () => {
    const { store, item } = await setup({ SaveTranscriptAs: () => ({ path: '/out/Réunion (final).pdf', format: 'pdf' }) }, [
      doneJob({ settings: { ...doneJob().settings, outputDir: '/out' } }),
    ]);
    render(ResultsView, { props: { job: item }, context: new Map([[STORE_KEY, store]]) });
    expect(document.querySelector('[data-save-as] summary').textContent).toBe('Save as…');
    expect(screen.getByText(/^Saved in out as/)).toBeTruthy();
    store.openSaveAs(item);
    await settle();
    flushSync();
    await fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: /PDF document/ }));
    await settle();
    flushSync();
    expect(document.querySelector('[data-saved-as]').textContent).toMatch('Saved as Réunion (final).pdf');
  });
});

describe('"Save transcripts to" in the settings panel', () => {
  it('choosing "A folder" asks for one; cancelling the dialog leaves "Next to each file" chosen', async () => {
    const answers = ['', '/home/u/Transcripts'];
    const { store } = await setup({ PickFolder: () => answers.shift() }, []);
    await store.addPaths(['/m/a.mp3']);
    render(SettingsPanel, { props: { job: store.jobs[0] }, context: new Map([[STORE_KEY, store]]) });
    const advanced = await openAdvanced();
    const group = screen.getByRole('group', { name: 'Save transcripts to' });
    const [next, folder] = within(group).getAllByRole('radio');
    expect([next.checked, folder.checked]).toEqual([true, false]);

    await fireEvent.click(folder);
    await settle();
    flushSync();
    expect([next.checked, folder.checked]).toEqual([true, false]);
    expect(store.settings.outputDir).toBe('');

    await fireEvent.click(within(group).getByRole('button', { name: 'Choose…' }));
    await settle();
    flushSync();
    expect([next.checked, folder.checked]).toEqual([false, true]);
    expect(group.querySelector('[data-output-folder]').textContent).toBe('/home/u/Transcripts');
    advanced.open = false;
    await settle();
    flushSync();
    expect(document.querySelector('[data-advanced-summary]')?.textContent).toMatch('Saves to Transcripts');
    expect(group.isConnected).toBe(true); // closing keeps what was built

    await fireEvent.click(next);
    flushSync();
    expect(store.settings.outputDir).toBe('');
  });
});

describe('a folder that cannot be written to', () => {
  it.each([
    ['next to the file', '', /its folder cannot be written to/, /Move the file/],
    ['a chosen folder', '/media/usb/Notes', /the folder chosen for transcripts, \/media\/usb\/Notes, is gone or cannot be written to/, /Save transcripts to/],
  ])('%s: says which folder and what to do', (_name, outputDir, sentence, todo) => {
    const store = { resetJob: vi.fn(), removeJob: vi.fn() };
    const job = { name: 'a.mp3', path: '/m/a.mp3', status: 'error', kind: 'folder_not_writable', error: 'x', log: [], settings: { outputDir } };
    render(FailureCard, { props: { job }, context: new Map([[STORE_KEY, store]]) });
    expect(document.querySelector('[data-failure-sentence]').textContent).toMatch(sentence);
    expect(document.querySelector('[data-failure-todo]').textContent).toMatch(todo);
  });
});
