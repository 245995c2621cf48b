import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import App from '../src/App.svelte';
import FailureCard from '../src/lib/components/FailureCard.svelte';
import JobList from '../src/lib/components/JobList.svelte';
import PresetCard from '../src/lib/components/PresetCard.svelte';
import ResultsView from '../src/lib/components/ResultsView.svelte';
import { STORE_KEY } from '../src/lib/context.js';
import { createStore } from '../src/lib/store.svelte.js';
import { PRESETS } from '../src/lib/presets.js';
import { shortcuts } from '../src/lib/shortcuts.js';
import { deferred, fakeBridge, mediaInfo, paneShown, probeAll, settle, until } from './fake-bridge.js';

afterEach(cleanup);

describe('preset card', () => {
  function renderCard(over) {
    const props = {
      card: { preset: PRESETS[0], installed: false, entry: null, size: 147951465, selectable: false, selected: false, ...over },
      onchoose: vi.fn(),
      ondownload: vi.fn(),
      oncancel: vi.fn(),
    };
    render(PresetCard, { props });
    return { props, card: screen.getByRole('button', { name: /^Fast/ }) };
  }

  it('a card that cannot be chosen ignores click and Enter, is skipped by Tab, but its download button works', async () => {
    const { props, card } = renderCard();
    expect(card.tabIndex).toBe(-1);
    await fireEvent.click(card);
    await fireEvent.keyDown(card, { key: 'Enter' });
    expect(props.onchoose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Download (141.1 MB)' }));
    expect(props.ondownload).toHaveBeenCalledOnce();
    expect(props.onchoose).not.toHaveBeenCalled();
  });

  it('a selectable card is chosen by click and by Enter, but not by Enter on a button inside it', async () => {
    const { props, card } = renderCard({ installed: false, selectable: true, entry: { status: 'error', error: 'sha1 mismatch' } });
    expect(card.tabIndex).toBe(0);
    await fireEvent.click(card);
    await fireEvent.keyDown(card, { key: 'Enter' });
    expect(props.onchoose).toHaveBeenCalledTimes(2);
    const retry = screen.getByRole('button', { name: 'Try again' });
    await fireEvent.keyDown(retry, { key: 'Enter' });
    await fireEvent.click(retry);
    expect(props.onchoose).toHaveBeenCalledTimes(2);
    expect(props.ondownload).toHaveBeenCalledOnce();
    // Plain words first; the backend's own text whole, behind a toggle.
    expect(screen.getByText('The download did not succeed')).toBeTruthy();
    expect(screen.getByText('sha1 mismatch').closest('details')).toBeTruthy();
  });

  it.each([
    [{ received: 0, total: 0, status: 'downloading' }, 'Downloading 0%'],
    [{ received: 300, total: 200, status: 'downloading' }, 'Downloading 100%'],
  ])('a running download %o reads "%s" and Cancel does not choose the card', async (entry, text) => {
    const { props, card } = renderCard({ selectable: true, entry });
    expect(screen.getByText(text)).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(props.oncancel).toHaveBeenCalledOnce();
    expect(props.onchoose).not.toHaveBeenCalled();
  });
});

describe('job list', () => {
  const item = (id, status, durationMs = 125000) => ({
    id,
    status,
    durationMs,
    name: `f${id}.mp3`,
    path: `/m/f${id}.mp3`,
    progress: 0.475,
  });

  function renderList(jobs) {
    const props = { jobs, selectedId: 1, adding: false, onselect: vi.fn(), onadd: vi.fn(), onremove: vi.fn() };
    render(JobList, { props });
    return props;
  }

  it('shows each status line; the running row has a bar and no remove button', () => {
    renderList([item(1, 'done'), item(2, 'new', 0), item(3, 'queued'), item(4, 'error'), item(5, 'canceled'), item(6, 'running'), item(7, 'new')]);
    const rows = screen.getAllByRole('button', { pressed: undefined }).filter((b) => b.dataset.status);
    const lines = rows.map((r) => r.lastElementChild.textContent.replace(/\s+/g, ' ').trim());
    expect(lines).toEqual(['Done · 2 min 5 s', '', 'Queued', 'Failed', 'Canceled', 'Transcribing48%', '2 min 5 s']);
    expect(screen.queryByRole('button', { name: 'Remove f6.mp3' })).toBeNull();
    expect(screen.getAllByRole('button', { name: /^Remove / })).toHaveLength(6);
    expect(within(rows[0]).getByText('f1.mp3').title).toBe('/m/f1.mp3');
  });

  it('a long list builds a screenful and the selected row, each saying its place in the whole', () => {
    const jobs = Array.from({ length: 1000 }, (_, i) => item(i + 1, 'new'));
    render(JobList, { props: { jobs, selectedId: 900, adding: false, onselect: vi.fn(), onadd: vi.fn(), onremove: vi.fn() } });
    const items = screen.getAllByRole('listitem');
    expect(items.length).toBeLessThan(40);
    expect(items.every((li) => li.getAttribute('aria-setsize') === '1000')).toBe(true);
    expect(items[0].getAttribute('aria-posinset')).toBe('1');
    const selected = screen.getByRole('button', { pressed: true });
    expect(selected.closest('[role=listitem]').getAttribute('aria-posinset')).toBe('900');
    expect(within(selected).getByText('f900.mp3')).toBeTruthy();
  });

  it('a row is selected by click and Enter; its remove button does not select it', async () => {
    const props = renderList([item(1, 'new'), item(2, 'done')]);
    const row = screen.getByText('f2.mp3').closest('[role=button]');
    expect(row.tabIndex).toBe(0);
    await fireEvent.keyDown(row, { key: 'Enter' });
    await fireEvent.click(row);
    expect(props.onselect).toHaveBeenCalledTimes(2);
    const remove = screen.getByRole('button', { name: 'Remove f2.mp3' });
    await fireEvent.keyDown(remove, { key: 'Enter' });
    await fireEvent.click(remove);
    expect(props.onselect).toHaveBeenCalledTimes(2);
    expect(props.onremove).toHaveBeenCalledWith(expect.objectContaining({ id: 2 }));
  });
});

describe('page frame', () => {
  it('while files are read both add buttons read "Reading files..." and are disabled', async () => {
    const probes = [];
    const bridge = fakeBridge({
      ModelCatalog: () => [],
      ProbeMedia: () => {
        const d = deferred();
        probes.push(d);
        return d.promise;
      },
    });
    const store = createStore(bridge);
    store.start(window);
    render(App, { props: { store } });

    store.addPaths(['/m/a.mp3']);
    flushSync();
    const browse = screen.getByRole('button', { name: 'Reading files...' });
    expect(browse.disabled).toBe(true);
    expect(screen.getByText('Everything stays on your computer')).toBeTruthy();

    await until(() => probes.length === 1, 'the first probe');
    probes[0].resolve(mediaInfo('/m/a.mp3'));
    await until(() => store.jobs.length === 1 && !store.adding, 'the first file listed');
    store.addPaths(['/m/b.mp3']);
    flushSync();
    expect(screen.getByRole('button', { name: 'Reading files...' }).disabled).toBe(true);
    await until(() => probes.length === 2, 'the second probe');
    probes[1].resolve(mediaInfo('/m/b.mp3'));
    await until(() => !store.adding, 'the second file listed');
    flushSync();
    expect(screen.getByRole('button', { name: '+ Add files' }).disabled).toBe(false);
  });
});

// The backend sends each byte of a name that is not text as U+F700 + the byte.
describe('a name that is not text', () => {
  const path = '/m/dir\uF7FE/bad\uF7FFname.mp3';

  it('shows with U+FFFD while its path goes back to the backend unchanged', async () => {
    const bridge = fakeBridge({ ModelCatalog: () => [], ProbeMedia: probeAll });
    const store = createStore(bridge);
    store.start(window);
    render(App, { props: { store } });
    bridge.drop([path]);
    await until(() => store.jobs.length === 1, 'the file listed');
    await paneShown();
    const shown = screen.getAllByText('bad\uFFFDname.mp3');
    expect(shown.length).toBeGreaterThan(1); // the list row and the selected file's panel
    for (const el of shown) expect(el.title).toBe('/m/dir\uFFFD/bad\uFFFDname.mp3');
    expect(screen.getByRole('button', { name: 'Remove bad\uFFFDname.mp3' })).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/[\uF780-\uF7FF]/);
    expect(bridge.callsOf('ProbeMedia')).toEqual([[path]]);
    expect(store.jobs[0].path).toBe(path);
  });
});

describe('results view', () => {
  let reveal;
  const segments = [
    { startMs: 65999, endMs: 70000, text: ' Hello and welcome ' },
    { startMs: 3725000, endMs: 3726000, text: 'second part' },
    { startMs: 3730000, endMs: 3731000, text: 'third part' },
  ];

  function renderResult(result) {
    reveal = vi.fn();
    const store = {
      platform: 'darwin',
      resetJob: vi.fn(),
      reveal,
      mediaSource: vi.fn(async () => null),
      saveAs: { openFor: null, busyFor: null, formats: [], saved: null },
    };
    const job = { id: 1, name: 'talk.m4a', path: '/m/talk.m4a', settings: { modelName: 'base' }, result };
    render(ResultsView, { props: { job }, context: new Map([[STORE_KEY, store]]) });
    return store;
  }

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a file the backend will not hand out shows why there is no player, and the badges stay plain', async () => {
    const store = renderResult({ text: 'x', durationMs: 1, segments });
    await vi.waitFor(() => expect(screen.getByText('Playback is not available for this file')).toBeTruthy());
    expect(store.mediaSource).toHaveBeenCalledWith('/m/talk.m4a');
    expect(screen.queryByRole('button', { name: /^Play/ })).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
  });

  it('shows the model and processing time, badges, and pills in order that reveal their paths', async () => {
    renderResult({ text: 'x', durationMs: 59500, textPath: '/m/t.txt', jsonPath: '/m/t.json', segments });
    expect(screen.getByText('base model · finished in 1 m 0 s')).toBeTruthy();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      '01:05 Hello and welcome',
      '1:02:05 second part',
      '1:02:10 third part',
    ]);
    const pills = screen.getAllByTitle('Show in Finder');
    expect(pills.map((p) => p.textContent)).toEqual(['Text', 'JSON']);
    await fireEvent.click(pills[1]);
    expect(reveal).toHaveBeenCalledWith('/m/t.json');
  });

  it('shows the transcripts of a name that is not text with U+FFFD and reveals them by the path it was given', async () => {
    const textPath = '/m/bad\uF7FFname.transcript.txt';
    renderResult({ text: 'x', durationMs: 1, textPath });
    expect(screen.getByText('bad\uFFFDname.transcript')).toBeTruthy();
    const pill = screen.getByTitle('Show in Finder');
    expect(pill.parentElement.title).toBe('/m/bad\uFFFDname.transcript.txt');
    await fireEvent.click(pill);
    expect(reveal).toHaveBeenCalledWith(textPath);
  });

  it('says what ran the job when the backend reports it', () => {
    renderResult({ text: 'x', durationMs: 2000, textPath: '/t', ranOn: 'GPU: AMD Radeon RX 7600 (RADV NAVI33)' });
    expect(screen.getByText('base model · finished in 2 s · GPU: AMD Radeon RX 7600 (RADV NAVI33)')).toBeTruthy();
  });

  it('filters as typed, counts matches, and repeats an unmatched search untrimmed', async () => {
    renderResult({ text: 'x', durationMs: 1, textPath: '/t', segments });
    const search = screen.getByPlaceholderText('Search transcript');
    await fireEvent.input(search, { target: { value: 'HELLO' } });
    expect(screen.getByText('1 matching segment')).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    await fireEvent.input(search, { target: { value: ' zebra  ' } });
    expect(screen.getByText('0 matching segments')).toBeTruthy();
    expect(screen.getByText((_, el) => el.textContent === 'No segments match “ zebra  ”.')).toBeTruthy();
    await fireEvent.input(search, { target: { value: '   ' } });
    expect(screen.queryByText(/matching segment/)).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
  });

  it('marks every hit, counts them, and Enter / Shift+Enter / buttons move the current one; Escape clears', async () => {
    const detach = shortcuts.attach(window);
    renderResult({ text: 'x', durationMs: 1, textPath: '/t', segments });
    const search = screen.getByPlaceholderText('Search transcript');
    await fireEvent.input(search, { target: { value: 'PART' } });
    await vi.advanceTimersByTimeAsync(0);
    const marks = () => [...document.querySelectorAll('[data-transcript] mark')];
    expect(marks().map((m) => m.textContent)).toEqual(['part', 'part']);
    const line = () => document.querySelector('[data-hit-line]').textContent;
    const current = () => marks().findIndex((m) => m.classList.contains('lq-current'));
    expect([line(), current()]).toEqual(['1 of 2', 0]);
    await fireEvent.keyDown(search, { key: 'Enter' });
    expect([line(), current()]).toEqual(['2 of 2', 1]);
    await fireEvent.keyDown(search, { key: 'Enter' });
    expect([line(), current()]).toEqual(['1 of 2', 0]);
    await fireEvent.keyDown(search, { key: 'Enter', shiftKey: true });
    expect([line(), current()]).toEqual(['2 of 2', 1]);
    await fireEvent.click(screen.getByRole('button', { name: 'Previous match' }));
    expect(line()).toBe('1 of 2');
    await fireEvent.click(screen.getByRole('button', { name: 'Next match' }));
    expect(line()).toBe('2 of 2');
    // The text of a marked row reads as before.
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['1:02:05 second part', '1:02:10 third part']);

    await fireEvent.input(search, { target: { value: 'zebra' } });
    expect(line()).toBe('No matches');
    expect(screen.getByRole('button', { name: 'Next match' }).disabled).toBe(true);
    expect(marks()).toEqual([]);

    await fireEvent.input(search, { target: { value: 'hello' } });
    await fireEvent.keyDown(search, { key: 'Escape' });
    expect(search.value).toBe('');
    expect(document.querySelector('[data-hit-line]')).toBeNull();
    expect(marks()).toEqual([]);
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
    detach();
  });

  it('with a filter, "Copy" says how many segments and writes only those', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    renderResult({ text: ' whole text ', durationMs: 1, textPath: '/t', segments });
    await fireEvent.input(screen.getByPlaceholderText('Search transcript'), { target: { value: 'part' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Copy 2 segments' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('second part\nthird part');
  });

  it('without segments shows the trimmed plain text, and the search filters nothing', async () => {
    renderResult({ text: '\n  line one\n\n  line two  \n', durationMs: 1, textPath: '/t' });
    const box = document.querySelector('[data-transcript] p');
    expect(box.textContent).toBe('line one\n\n  line two');
    await fireEvent.input(screen.getByPlaceholderText('Search transcript'), { target: { value: 'zzz' } });
    expect(screen.queryByText(/matching/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Copy text' })).toBeTruthy();
    expect(document.querySelector('[data-transcript] p').textContent).toBe('line one\n\n  line two');
  });

  it('"Copied" lasts 1500 ms from the first of two quick clicks; a failed write keeps "Copy text"', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    renderResult({ text: ' Hello and welcome\n  second part\n', durationMs: 1, textPath: '/t', segments });
    const button = screen.getByRole('button', { name: 'Copy text' });
    await fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(0);
    // The tool's one leading blank per line goes; the text's own blanks stay.
    expect(writeText).toHaveBeenCalledWith('Hello and welcome\n second part\n');
    expect(button.textContent).toBe('Copied');
    await vi.advanceTimersByTimeAsync(1000);
    await fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(499);
    expect(button.textContent).toBe('Copied');
    await vi.advanceTimersByTimeAsync(1);
    expect(button.textContent).toBe('Copy text');

    writeText.mockRejectedValue(new Error('denied'));
    await vi.advanceTimersByTimeAsync(2000);
    await fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(0);
    expect(button.textContent).toBe('Copy text');
  });
});

describe('models section', () => {
  const MB = 1024 * 1024;
  const catalog = [
    { name: 'tiny', sizeBytes: 77691713, installed: true, diskBytes: 77691713 },
    { name: 'base', sizeBytes: 147951465, installed: false, partBytes: 40 * MB },
    { name: 'small', sizeBytes: 487601967, installed: false },
  ];

  async function open(handlers = {}) {
    let rows = catalog;
    const bridge = fakeBridge({
      ModelCatalog: () => rows,
      DeleteModel: () => {
        rows = rows.map((m) => (m.name === 'tiny' ? { ...m, installed: false, diskBytes: 0 } : m));
      },
      ...handlers,
    });
    const store = createStore(bridge);
    store.start(window);
    await settle();
    store.openModels();
    render(App, { props: { store } });
    return { store, bridge, dialog: screen.getByRole('dialog', { name: 'Models' }) };
  }

  it('lists every model with its size, use and state, and the space taken', async () => {
    const { dialog } = await open();
    expect(within(dialog).getByText('1 of 3 installed · 74.1 MB on disk')).toBeTruthy();
    const row = (name) => dialog.querySelector(`[data-model="${name}"]`);
    expect(within(row('tiny')).getByText('Installed')).toBeTruthy();
    expect(within(row('tiny')).getByRole('button', { name: 'Delete…' })).toBeTruthy();
    expect(within(row('base')).getByRole('button', { name: 'Resume — 40.0 MB of 141 MB kept' })).toBeTruthy();
    expect(within(row('small')).getByRole('button', { name: 'Download (465.0 MB)' })).toBeTruthy();
    expect(within(row('small')).getByText(/everyday accuracy/)).toBeTruthy();
  });

  it('deletes only after a confirmation, and Keep changes nothing', async () => {
    const { bridge, dialog } = await open();
    const row = dialog.querySelector('[data-model="tiny"]');
    await fireEvent.click(within(row).getByRole('button', { name: 'Delete…' }));
    expect(within(row).getByText('Delete tiny (74.1 MB)?')).toBeTruthy();
    await fireEvent.click(within(row).getByRole('button', { name: 'Keep' }));
    expect(bridge.callsOf('DeleteModel')).toEqual([]);
    await fireEvent.click(within(row).getByRole('button', { name: 'Delete…' }));
    await fireEvent.click(within(row).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(bridge.callsOf('DeleteModel')).toEqual([['tiny']]);
    expect(within(dialog).getByText('0 of 3 installed · 0 B on disk')).toBeTruthy();
  });

  it('shows why a deletion was refused', async () => {
    const { dialog } = await open({ DeleteModel: () => Promise.reject('tiny is in use by a running transcription') });
    const row = dialog.querySelector('[data-model="tiny"]');
    await fireEvent.click(within(row).getByRole('button', { name: 'Delete…' }));
    await fireEvent.click(within(row).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('tiny is in use by a running transcription');
    expect(within(dialog).getByText('Installed')).toBeTruthy();
  });

  it('a download started here shows bytes and can fail in plain words', async () => {
    const { store, bridge, dialog } = await open();
    const row = dialog.querySelector('[data-model="small"]');
    await fireEvent.click(within(row).getByRole('button', { name: 'Download (465.0 MB)' }));
    expect(bridge.callsOf('DownloadModel')).toEqual([['small']]);
    expect(within(row).getByText('Connecting…')).toBeTruthy();
    bridge.emit('model:progress', { name: 'small', received: 150 * MB, total: 487601967 });
    flushSync();
    expect(within(row).getByText('150 MB of 465 MB')).toBeTruthy();
    store.downloads.small.startedAt = 0; // long enough ago: the failure shows at once
    bridge.emit('model:error', { name: 'small', error: 'not enough …', kind: 'disk_space', neededBytes: 300 * MB, freeBytes: 20 * MB });
    flushSync();
    expect(within(row).getByText('Not enough disk space: 300 MB needed, 20.0 MB free')).toBeTruthy();
    await fireEvent.click(within(row).getByRole('button', { name: 'Try again' }));
    expect(bridge.callsOf('DownloadModel')).toHaveLength(2);
    expect(within(row).getByText('Connecting…')).toBeTruthy();
  });
});

describe('failure card', () => {
  function renderFailure(over) {
    const store = { resetJob: vi.fn(), removeJob: vi.fn() };
    const job = { id: 1, name: 'Screen capture.mp4', path: '/m/Screen capture.mp4', status: 'error', kind: '', error: '', log: [], ...over };
    render(FailureCard, { props: { job }, context: new Map([[STORE_KEY, store]]) });
    return store;
  }
  const banner = ['ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024', ...Array(58).fill('  --enable-libx264'), 'Output file #0 does not contain any stream'];

  it.each([
    ['no_sound', 'Screen capture.mp4 has no sound track, so there is nothing to transcribe.', null],
    ['disk_full', 'The disk is full.', 'Try again'],
    ['interrupted', 'Interrupted — start again.', 'Start again'],
    ['', 'Screen capture.mp4 could not be transcribed.', 'Try again'], // no kind: the tool's text is in the details
  ])('%s: the sentence first, "Try again" only where it can help', (kind, sentence, again) => {
    const error = kind === '' ? 'ffmpeg failed: Output file #0 does not contain any stream' : banner.join('\n');
    const store = renderFailure({ kind, error });
    const shown = document.querySelector('[data-failure-sentence]');
    expect(shown.textContent.trim()).toBe(sentence);
    const buttons = screen.getAllByRole('button').map((b) => b.textContent.trim());
    expect(buttons).toEqual(again ? [again, 'Remove from list'] : ['Remove from list']);
    if (again) {
      screen.getByRole('button', { name: again }).click();
      expect(store.resetJob).toHaveBeenCalled();
    }
  });

  it('keeps the whole tool output and the log under "Show details", not on the card', () => {
    renderFailure({ kind: 'no_sound', error: banner.join('\n'), log: ['probe', 'convert'] });
    const details = document.querySelector('[data-failure-details]');
    expect(details.open).toBe(false);
    expect(details.querySelector('[data-tool-output]').textContent).toBe(banner.join('\n'));
    expect(details.querySelector('[data-run-log]').textContent).toBe('probe\nconvert');
    const card = document.querySelector('[data-failure-sentence]').parentElement;
    expect(card.textContent).not.toContain('--enable');
  });

  it('the view that lost the focus hands it to the sentence, not to a button', async () => {
    const { trackFocus } = await import('../src/lib/focus.js');
    const off = trackFocus(document);
    const gone = document.createElement('button');
    document.body.append(gone);
    gone.focus();
    gone.remove();
    renderFailure({ kind: 'disk_full', error: 'write: no space left on device' });
    expect(document.activeElement).toBe(document.querySelector('[data-failure-sentence]'));
    off();
  });
});

describe('files not added', () => {
  it('one line per file, no memory address or tool prefix, kept until dismissed', async () => {
    const bridge = fakeBridge({
      ModelCatalog: () => [],
      ProbeMedia: (p) =>
        p.includes('fake')
          ? Promise.reject({ message: 'could not read duration of fake.mp3: [mp3 @ 0x56514a1b5840] low score', kind: 'not_media' })
          : Promise.reject('ffprobe: [mov,mp4 @ 0x5651aa] moov atom not found'),
    });
    const store = createStore(bridge);
    store.start(window);
    render(App, { props: { store } });
    await store.addPaths(['/m/fake.mp3', '/m/half.mp4']);
    flushSync();
    expect(screen.getByText('2 files were not added')).toBeTruthy();
    flushSync();
    const lines = [...document.querySelectorAll('[data-rejection-line]')].map((e) => e.textContent);
    expect(lines).toEqual(['fake.mp3 is not an audio or video file that can be read.', 'half.mp4 was not added: moov atom not found']);
    expect(screen.getByText('2 files were not added')).toBeTruthy();
    const details = [...document.querySelectorAll('[data-rejection-details]')].map((e) => e.textContent);
    expect(details[0]).toContain('0x56514a1b5840'); // the whole text, behind its toggle
    await fireEvent.click(within(document.querySelector('[data-rejections]')).getAllByRole('button', { name: 'Dismiss' })[0]);
    expect([...document.querySelectorAll('[data-rejection-line]')]).toHaveLength(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss all' }));
    expect(document.querySelector('[data-rejections]')).toBeNull();
  });
});
