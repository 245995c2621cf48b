// What the page shows of a transcript's quality: the text as it is recognised, the
// passages that may be the recogniser looping, and the word playing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import App from '../src/App.svelte';
import ResultsView from '../src/lib/components/ResultsView.svelte';
import Transcript from '../src/lib/components/Transcript.svelte';
import { STORE_KEY } from '../src/lib/context.js';
import { findHits, prepareTexts } from '../src/lib/find.js';
import { Playback } from '../src/lib/playback.svelte.js';
import { createStore } from '../src/lib/store.svelte.js';
import { withoutRepeats, wordAtOffset, wordOffsets } from '../src/lib/words.js';
import { fakeBridge, paneShown, probeAll, settle } from './fake-bridge.js';

afterEach(cleanup);

async function mountRunning(handlers = {}) {
  const bridge = fakeBridge({
    ModelCatalog: () => [{ name: 'base', sizeBytes: 1, installed: true }],
    ProbeMedia: probeAll,
    LoadSession: () => ({ settings: { preset: 'fast' }, jobs: [] }),
    StartTranscription: () => 'job-1',
    ...handlers,
  });
  const store = createStore(bridge);
  render(App, { props: { store } });
  store.start(window);
  await settle();
  await store.addPaths(['/m/a.mp3']);
  await paneShown();
  store.startNew();
  await settle();
  return { store, bridge };
}

const liveRows = () => within(screen.getByRole('region', { name: 'Recognised so far' })).queryAllByRole('listitem');

describe('text while it is recognised', () => {
  it('lists each printed segment with its time, as text, and gives way to the result', async () => {
    const { bridge } = await mountRunning();
    const line = (startMs, endMs, text) => ({
      jobId: 'job-1',
      stage: 'transcribing',
      progress: 0.5,
      mediaDoneMs: endMs,
      message: `[..]  ${text}`,
      segment: { startMs, endMs, text },
    });
    bridge.emit('transcribe:event', { jobId: 'job-1', stage: 'transcribing', progress: 0.1, message: 'Loading model...' });
    flushSync();
    // Nothing printed yet: no empty box.
    expect(screen.queryByRole('region', { name: 'Recognised so far' })).toBeNull();
    bridge.emit('transcribe:event', line(0, 2000, ' Hello there.'));
    bridge.emit('transcribe:event', line(65000, 67000, ' Second <b>line</b>'));
    flushSync();
    expect(liveRows().map((r) => r.textContent.replace(/\s+/g, ' ').trim())).toEqual([
      '00:00 Hello there.',
      '01:05 Second <b>line</b>',
    ]);
    const box = screen.getByRole('region', { name: 'Recognised so far' });
    expect(box.classList.contains('select-text')).toBe(true);

    bridge.emit('transcribe:result', {
      jobId: 'job-1',
      text: ' Hello there.\n Second line\n',
      textPath: '/m/a.transcript.txt',
      durationMs: 5,
      segments: [
        { startMs: 0, endMs: 2000, text: ' Hello there.' },
        { startMs: 65000, endMs: 67000, text: ' Second line' },
      ],
    });
    flushSync();
    expect(screen.queryByRole('region', { name: 'Recognised so far' })).toBeNull();
    expect(screen.getByRole('region', { name: 'Transcript' })).toBeTruthy();
  });

  it('a new run starts with an empty list', async () => {
    const { store, bridge } = await mountRunning();
    bridge.emit('transcribe:event', {
      jobId: 'job-1', stage: 'transcribing', progress: 0.5, mediaDoneMs: 1, message: 'x', segment: { startMs: 0, endMs: 1, text: ' x' },
    });
    bridge.emit('transcribe:error', { jobId: 'job-1', error: 'boom' });
    flushSync();
    expect(store.jobs[0].live).toHaveLength(1);
    store.resetJob(store.jobs[0]);
    store.startNew();
    expect(store.jobs[0].live).toEqual([]);
  });
});

describe('words in their text', () => {
  it.each([
    ['found in order, blanks between them skipped', 'Hello big world.', [' Hello', ' big', ' world.'], [0, 5, 6, 9, 10, 16]],
    ['a repeated word is found after the one before', 'no no no', ['no', ' no', ' no'], [0, 2, 3, 5, 6, 8]],
    ['a word the text does not hold (corrected) is skipped', 'Hello there', [' Hello', ' world', ' there'], [0, 5, -1, -1, 6, 11]],
    ['empty tokens have no place', 'a b', [' a', '', ' b'], [0, 1, -1, -1, 2, 3]],
  ])('%s', (_name, text, words, want) => {
    expect([...wordOffsets(text, words.map((t) => ({ text: t })))]).toEqual(want);
  });

  it.each([
    [0, 0],
    [4, 0],
    [5, 0], // the blank after a word belongs to it
    [6, 2], // the skipped word is never chosen
    [99, 2],
    [-1, -1],
  ])('offset %i is in word %i', (offset, k) => {
    expect(wordAtOffset(Int32Array.from([0, 5, -1, -1, 6, 11]), offset)).toBe(k);
  });
});

const looped = [
  { startMs: 0, endMs: 2000, text: ' Hello and welcome.', words: [
    { startMs: 0, endMs: 600, text: ' Hello' }, { startMs: 600, endMs: 900, text: ' and' }, { startMs: 1200, endMs: 2000, text: ' welcome.' },
  ] },
  { startMs: 2000, endMs: 3000, text: ' Thank you.' },
  { startMs: 3000, endMs: 4000, text: ' Thank you.' },
  { startMs: 4000, endMs: 5000, text: ' thank you!' },
  { startMs: 5000, endMs: 6000, text: ' The end.', words: [{ startMs: 5200, endMs: 5500, text: ' The' }, { startMs: 5500, endMs: 6000, text: ' end.' }] },
  { startMs: 6000, endMs: 7000, text: ' go go go go' },
];
const loops = [
  { firstSegment: 1, lastSegment: 3, startMs: 2000, endMs: 5000 },
  { firstSegment: 5, lastSegment: 5, startMs: 6000, endMs: 7000 },
];

function renderTranscript(result, playback = null) {
  const prepared = prepareTexts(result.segments);
  render(Transcript, { props: { result, search: '', prepared, hits: findHits(prepared, ''), current: 0, playback } });
  return screen.getAllByRole('listitem');
}

describe('passages that repeat', () => {
  it('rows of each flagged passage are marked and the first says why; the others are plain', () => {
    const rows = renderTranscript({ text: '', segments: looped, repeats: loops });
    expect(rows.map((r) => [r.hasAttribute('data-repeat'), r.hasAttribute('data-repeat-start')])).toEqual([
      [false, false],
      [true, true],
      [true, false],
      [true, false],
      [false, false],
      [true, true],
    ]);
    // The reason is not part of the text, so copying or finding never sees it.
    expect(rows[1].textContent).toBe('00:02 Thank you.');
  });

  it('a range past the end of the segments marks what there is', () => {
    const rows = renderTranscript({ text: '', segments: looped.slice(0, 3), repeats: [loops[0]] });
    expect(rows.map((r) => r.hasAttribute('data-repeat'))).toEqual([false, true, true]);
  });

  it('the results view lists each with a jump that brings its first row to the top, clearing a search that hides it', async () => {
    const store = {
      platform: 'linux',
      resetJob: vi.fn(),
      reveal: vi.fn(),
      mediaSource: vi.fn(async () => null),
      saveAs: { openFor: null, busyFor: null, formats: [], saved: null },
    };
    const job = { id: 1, name: 'talk.m4a', path: '/m/talk.m4a', settings: { modelName: 'base' }, result: { text: 'x', durationMs: 1, segments: looped, repeats: loops } };
    render(ResultsView, { props: { job }, context: new Map([[STORE_KEY, store]]) });
    const note = document.querySelector('[data-repeats]');
    expect(note.textContent).toMatch(/2 passages repeat — the recogniser may have looped/);
    const jumps = within(note).getAllByRole('button', { name: /^Jump/ });
    expect(jumps.map((b) => b.getAttribute('aria-label'))).toEqual([
      'Jump to the repeated passage at 00:02',
      'Jump to the repeated passage at 00:06',
    ]);
    const box = screen.getByRole('region', { name: 'Transcript' });
    const rows = () => [...document.querySelectorAll('[role="listitem"]')];
    // jsdom lays nothing out: each row stands 40 px below the one before.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function () {
      const i = rows().indexOf(this);
      const top = i < 0 ? 0 : 40 * i - box.scrollTop;
      return { top, bottom: top + 30, height: i < 0 ? 300 : 30, left: 0, right: 0, width: 0, x: 0, y: top, toJSON() {} };
    });
    await fireEvent.click(jumps[1]);
    expect(box.scrollTop).toBe(40 * 5 - 8);

    await fireEvent.input(screen.getByRole('searchbox'), { target: { value: 'welcome' } });
    expect(rows()[1].hidden).toBe(true);
    await fireEvent.click(jumps[0]);
    await settle();
    expect(screen.getByRole('searchbox').value).toBe('');
    expect(rows()[1].hidden).toBe(false);
    expect(box.scrollTop).toBe(40 - 8);
    vi.restoreAllMocks();
  });
});

describe('the playing word', () => {
  function ready(ms) {
    const p = new Playback();
    p.status = 'ready';
    p.currentMs = ms;
    p.playFrom = vi.fn();
    return p;
  }
  const lit = (rows) => rows.map((r) => r.getAttribute('data-word')).findIndex((w) => w !== null);

  it.each([
    [0, 0, '0'],
    [700, 0, '1'],
    [1000, 0, '1'], // between two words the earlier stays lit
    [1500, 0, '2'],
    [2500, 1, null], // a segment without word times lights no word
    [5100, 4, null], // before its first word
    [5600, 4, '1'],
  ])('at %i ms row %i lights word %s', (ms, row, word) => {
    const rows = renderTranscript({ text: '', segments: looped }, ready(ms));
    expect(rows.filter((r) => r.hasAttribute('data-current')).map((r) => rows.indexOf(r))).toEqual([row]);
    expect(rows[row].getAttribute('data-word')).toBe(word);
    expect(rows.filter((r) => r.hasAttribute('data-word')).length).toBe(word === null ? 0 : 1);
  });

  it('moves with the time and goes out when the player is not ready', () => {
    const p = ready(0);
    const rows = renderTranscript({ text: '', segments: looped }, p);
    p.currentMs = 5700;
    flushSync();
    expect([lit(rows), rows[4].getAttribute('data-word')]).toEqual([4, '1']);
    p.status = 'loading';
    flushSync();
    expect(lit(rows)).toBe(-1);
  });

  it('a click on a word plays from it; a badge from its segment; a selection plays nothing', async () => {
    const p = ready(0);
    const rows = renderTranscript({ text: '', segments: looped }, p);
    const text = rows[0].lastChild;
    let at = 12; // inside "welcome."
    document.caretRangeFromPoint = () => {
      const r = document.createRange();
      r.setStart(text.firstChild, at);
      return r;
    };
    try {
      await fireEvent.click(text);
      expect(p.playFrom).toHaveBeenLastCalledWith(1200);
      at = 2;
      await fireEvent.click(text);
      expect(p.playFrom).toHaveBeenLastCalledWith(0);
      // A row without word times plays from nothing but its badge.
      await fireEvent.click(rows[1].lastChild);
      expect(p.playFrom).toHaveBeenCalledTimes(2);
      await fireEvent.click(rows[4].firstChild);
      expect(p.playFrom).toHaveBeenLastCalledWith(5000);

      const sel = document.getSelection();
      sel.setBaseAndExtent(text.firstChild, 0, text.firstChild, 5);
      await fireEvent.click(text);
      expect(p.playFrom).toHaveBeenCalledTimes(3);
      sel.removeAllRanges();
    } finally {
      delete document.caretRangeFromPoint;
    }
  });
});

describe('removing repeats', () => {
  const seg = (text, startMs, words) => ({ startMs, endMs: startMs + 1000, text, ...(words ? { words } : {}) });
  it.each([
    ['a run keeps its first segment', [seg(' a', 0), seg(' Thank you.', 1000), seg(' Thank you.', 2000), seg(' thank you!', 3000), seg(' b', 4000)],
      [{ firstSegment: 1, lastSegment: 3 }], [' a', ' Thank you.', ' b']],
    ['a phrase said over in one segment is said once', [seg(' go on go on go on', 0)], [{ firstSegment: 0, lastSegment: 0 }], [' go on']],
    ['a segment that is not one phrase repeated stays', [seg(' go on go', 0)], [{ firstSegment: 0, lastSegment: 0 }], [' go on go']],
    ['no repeats, nothing changes', [seg(' a', 0), seg(' a', 1000)], [], [' a', ' a']],
  ])('%s', (_name, segments, repeats, want) => {
    expect(withoutRepeats(segments, repeats).map((s) => s.text)).toEqual(want);
  });

  it('the kept phrase keeps its own words and ends with them', () => {
    const words = [[' no', 0, 300], [' no', 300, 600], [' no', 600, 900]].map(([text, startMs, endMs]) => ({ text, startMs, endMs }));
    expect(withoutRepeats([{ startMs: 0, endMs: 900, text: ' no no no', words }], [{ firstSegment: 0, lastSegment: 0 }])).toEqual([
      { startMs: 0, endMs: 300, text: ' no', words: [words[0]] },
    ]);
  });

  it('"Remove repeats" saves the run\'s files once through SaveTranscript; a refusal says why and changes nothing', async () => {
    let answer = { saved: true, textPath: '/m/a.transcript.txt', text: ' Hello.\n Thank you.\n', edited: true };
    const { store, bridge } = await mountRunning({ SaveTranscript: () => answer });
    const result = {
      jobId: 'job-1', text: 'x', textPath: '/m/a.transcript.txt', durationMs: 1,
      segments: [seg(' Hello.', 0), seg(' Thank you.', 1000), seg(' Thank you.', 2000), seg(' Thank you.', 3000)],
      repeats: [{ firstSegment: 1, lastSegment: 3, startMs: 1000, endMs: 4000 }],
    };
    bridge.emit('transcribe:result', result);
    flushSync();
    answer = {
      saved: false,
      problem: 'changed_on_disk',
      message: 'a.transcript.txt was changed outside Lumenquill.',
      changed: ['/m/a.transcript.txt'],
    };
    await fireEvent.click(screen.getByRole('button', { name: 'Remove repeats' }));
    await settle();
    expect(store.errorText).toMatch(/^Nothing was saved: a\.transcript\.txt changed outside Lumenquill/);
    expect(store.jobs[0].result.segments).toHaveLength(4);

    answer = { saved: true, textPath: '/m/a.transcript.txt', text: ' Hello.\n Thank you.\n', edited: true };
    await fireEvent.click(screen.getByRole('button', { name: 'Remove repeats' }));
    await settle();
    expect(bridge.callsOf('SaveTranscript').at(-1)).toEqual([
      { textPath: '/m/a.transcript.txt', segments: [seg(' Hello.', 0), seg(' Thank you.', 1000)] },
    ]);
    flushSync();
    expect(store.jobs[0].result).toMatchObject({ text: ' Hello.\n Thank you.\n', repeats: [] });
    expect(screen.queryByRole('button', { name: 'Remove repeats' })).toBeNull();
    const transcript = /** @type {HTMLElement} */ (document.querySelector('[data-transcript]'));
    expect(within(transcript).getAllByRole('listitem').map((r) => r.textContent)).toEqual(['00:00 Hello.', '00:01 Thank you.']);
  });
});
