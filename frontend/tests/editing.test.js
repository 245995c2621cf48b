// Correcting a finished transcript in the results view: the field in place, the
// segment's tools, undo and redo, saving (and a refused save), the draft kept while
// unsaved, and the question before an item with unsaved corrections is left.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import App from '../src/App.svelte';
import Transcript from '../src/lib/components/Transcript.svelte';
import { nudge, splitAt } from '../src/lib/editor.js';
import { findHits, prepareTexts } from '../src/lib/find.js';
import { Playback } from '../src/lib/playback.svelte.js';
import { createStore } from '../src/lib/store.svelte.js';
import { fakeBridge, settle, until } from './fake-bridge.js';

afterEach(cleanup);

const seg = (startMs, endMs, text) => ({ startMs, endMs, text });
const SEGMENTS = {
  '/m/a.transcript.txt': [seg(0, 1000, ' One two.'), seg(1000, 2000, ' Three.'), seg(2500, 3000, ' Four.')],
  '/m/b.transcript.txt': [seg(0, 500, ' Other.')],
};
const done = (name) => ({
  path: `/m/${name}.mp3`,
  name: `${name}.mp3`,
  sizeBytes: 1,
  durationMs: 3050,
  status: 'done',
  settings: { modelName: 'base', maxLineChars: 42 },
  result: { textPath: `/m/${name}.transcript.txt`, jsonPath: `/m/${name}.transcript.json`, durationMs: 9, finishedAt: 1 },
});

async function mount(handlers = {}) {
  const bridge = fakeBridge({
    LoadSession: () => ({ settings: null, jobs: [done('a'), done('b')] }),
    ReopenResult: (p) => ({ text: SEGMENTS[p].map((s) => s.text).join('\n'), segments: SEGMENTS[p] }),
    SaveTranscript: ({ segments }) => ({ saved: true, text: segments.map((s) => s.text.trim()).join('\n') + '\n', edited: true }),
    ...handlers,
  });
  const store = createStore(bridge);
  render(App, { props: { store } });
  store.start(window);
  await until(() => rows().length === 3, 'the transcript');
  return { store, bridge };
}

const rows = () => [...document.querySelectorAll('[data-transcript] [role="listitem"]')];
const shown = () => rows().map((r) => `${r.firstChild.textContent} ${r.lastChild.textContent.trim()}`);
const field = () => document.querySelector('.lq-field');
const key = (el, k, extra = {}) => fireEvent.keyDown(el, { key: k, ...extra });
const saveButton = () => document.querySelector('[data-save]');

async function type(i, text) {
  await fireEvent.click(rows()[i].lastChild);
  const f = field();
  expect(f).not.toBe(null);
  await fireEvent.input(f, { target: { value: text } });
  return f;
}

describe('a segment edited in place', () => {
  it.each([
    ['Enter keeps', (f) => key(f, 'Enter'), 'Uno dos.'],
    ['leaving the field keeps', (f) => fireEvent.focusOut(f, { relatedTarget: document.body }), 'Uno dos.'],
    ['Escape drops', (f) => key(f, 'Escape'), 'One two.'],
  ])('%s', async (_, end, text) => {
    await mount();
    const f = await type(0, 'Uno dos.');
    expect(f.value).toBe('Uno dos.');
    await end(f);
    await settle();
    expect(field()).toBe(null);
    expect(rows()[0].lastChild.textContent).toBe(text);
    expect(Boolean(saveButton() && !saveButton().disabled)).toBe(text !== 'One two.');
  });

  it('Enter on the focused text opens it, Up and Down move between texts', async () => {
    await mount();
    const first = rows()[0].lastChild;
    expect(first.getAttribute('tabindex')).toBe('0');
    await key(first, 'ArrowDown');
    expect(document.activeElement).toBe(rows()[1].lastChild);
    await key(rows()[1].lastChild, 'Enter');
    expect(field().value).toBe('Three.');
    expect(document.activeElement).toBe(field());
  });
});

describe("a segment's tools", () => {
  it.each([
    // [tool, caret, rows afterwards]
    ['Split at caret', 4, ['00:00 One', '00:00 two.', '00:01 Three.', '00:02 Four.']],
    ['Merge with next', -1, ['00:00 One two. Three.', '00:02 Four.']],
    ['Delete segment', -1, ['00:01 Three.', '00:02 Four.']],
  ])('%s', async (tool, caret, expected) => {
    const { bridge } = await mount();
    await fireEvent.click(rows()[0].lastChild);
    if (caret >= 0) field().setSelectionRange(caret, caret);
    await fireEvent.click(screen.getByRole('button', { name: tool }));
    await settle();
    expect(shown()).toEqual(expected);
    await key(window, 's', { ctrlKey: true });
    await settle();
    const [[sent]] = bridge.callsOf('SaveTranscript');
    expect(sent.textPath).toBe('/m/a.transcript.txt');
    expect(sent.segments.map((s) => s.text.trim())).toEqual(expected.map((r) => r.slice(6)));
  });

  it('split keeps what was typed first and opens the second part; the cut is timed by characters', async () => {
    const { bridge } = await mount();
    const f = await type(1, 'Three and more.');
    f.setSelectionRange(5, 5);
    await fireEvent.click(screen.getByRole('button', { name: 'Split at caret' }));
    await settle();
    expect(field().value).toBe('and more.');
    await key(field(), 'Enter');
    await fireEvent.click(saveButton());
    await settle();
    const [[sent]] = bridge.callsOf('SaveTranscript');
    expect(sent.segments.slice(1, 3).map((s) => [s.startMs, s.endMs, s.text])).toEqual([
      [1000, 1333, ' Three'],
      [1333, 2000, ' and more.'],
    ]);
  });

  it.each([
    // [segment, button, times of the segment after one press, after a second]
    [1, 'Start 0.1 s later', [1100, 2000], [1200, 2000]],
    [1, 'Start 0.1 s earlier', [1000, 2000], [1000, 2000]], // touches the segment before
    [1, 'End 0.1 s later', [1000, 2100], [1000, 2200]],
    [2, 'End 0.1 s later', [2500, 3050], [2500, 3050]], // the media ends at 3.05 s
  ])('segment %i: %s', async (i, button, once, twice) => {
    const { bridge } = await mount();
    await fireEvent.click(rows()[i].lastChild);
    for (const expected of [once, twice]) {
      await fireEvent.click(screen.getByRole('button', { name: button }));
      await settle();
      // The field stays open on the same segment for the next press.
      expect(field()).not.toBe(null);
      expect(rows()[i].hasAttribute('data-editing')).toBe(true);
      await key(window, 's', { ctrlKey: true });
      await settle();
      const sent = bridge.callsOf('SaveTranscript').at(-1)?.[0].segments[i] ?? SEGMENTS['/m/a.transcript.txt'][i];
      expect([sent.startMs, sent.endMs]).toEqual(expected);
    }
  });
});

describe('undo and redo', () => {
  it('undo and redo every change by keys and buttons, also after a save', async () => {
    const { bridge } = await mount();
    const f = await type(0, 'Changed.');
    await key(f, 'Enter');
    await settle();
    await fireEvent.click(rows()[1].lastChild);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete segment' }));
    await settle();
    expect(shown()).toEqual(['00:00 Changed.', '00:02 Four.']);
    await key(window, 's', { ctrlKey: true });
    await settle();
    expect(saveButton().disabled).toBe(true);
    expect(saveButton().textContent).toBe('Saved');

    const steps = [
      [() => key(window, 'z', { ctrlKey: true }), ['00:00 Changed.', '00:01 Three.', '00:02 Four.'], true],
      [() => key(window, 'z', { ctrlKey: true }), ['00:00 One two.', '00:01 Three.', '00:02 Four.'], true],
      [() => key(window, 'z', { ctrlKey: true }), ['00:00 One two.', '00:01 Three.', '00:02 Four.'], true], // nothing more
      [() => key(window, 'Z', { ctrlKey: true, shiftKey: true }), ['00:00 Changed.', '00:01 Three.', '00:02 Four.'], true],
      [() => fireEvent.click(screen.getByRole('button', { name: 'Redo' })), ['00:00 Changed.', '00:02 Four.'], false],
      [() => fireEvent.click(screen.getByRole('button', { name: 'Undo' })), ['00:00 Changed.', '00:01 Three.', '00:02 Four.'], true],
    ];
    for (const [act, expected, unsaved] of steps) {
      await act();
      await settle();
      expect(shown()).toEqual(expected);
      expect(saveButton().disabled).toBe(!unsaved);
    }
    await fireEvent.click(saveButton());
    await settle();
    expect(bridge.callsOf('SaveTranscript').at(-1)[0].segments.map((s) => s.text)).toEqual([' Changed.', ' Three.', ' Four.']);
  });

  it('Ctrl+Z inside the field is the field\'s own', async () => {
    await mount();
    const f = await type(0, 'Typed.');
    await key(f, 'z', { ctrlKey: true });
    expect(field()).toBe(f);
    expect(rows()[0].lastChild.textContent).toBe('One two.');
  });
});

describe('saving', () => {
  it('a refusal (a file changed outside) is said, keeps the corrections and offers Save As with them', async () => {
    const message = '/m/a.transcript.txt was changed outside Lumenquill since it was written';
    const { store } = await mount({
      SaveTranscript: () => ({ saved: false, problem: 'changed_on_disk', message, changed: ['/m/a.transcript.txt'] }),
    });
    await key(await type(0, 'Mine.'), 'Enter');
    await key(window, 's', { ctrlKey: true });
    await settle();
    const alert = document.querySelector('[data-save-refused]');
    expect(alert.textContent).toContain(message);
    expect(saveButton().disabled).toBe(false);
    expect(rows()[0].lastChild.textContent).toBe('Mine.');
    const saveAs = vi.spyOn(store, 'openSaveAs');
    await fireEvent.click(screen.getByRole('button', { name: 'Save as…' }));
    expect(saveAs).toHaveBeenCalledWith(store.jobs[0]);
    // What Save As writes: the corrections.
    expect(store.jobs[0].segments[0].text).toBe(' Mine.');
  });

  it('a save that fails is shown in the banner and the corrections stay unsaved', async () => {
    await mount({ SaveTranscript: () => Promise.reject(new Error('disk full')) });
    await key(await type(0, 'Mine.'), 'Enter');
    await fireEvent.click(saveButton());
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('disk full');
    expect(saveButton().disabled).toBe(false);
  });
});

describe('drafts of unsaved corrections', () => {
  it("a draft set as the item's edits shows as unsaved corrections until saved", async () => {
    const { store, bridge } = await mount();
    const a = store.jobs[0];
    const draft = [seg(0, 1000, ' Kept from before.')];
    a.edits = draft;
    await settle();
    expect(shown()).toEqual(['00:00 Kept from before.']);
    expect(saveButton().disabled).toBe(false);
    expect(a.edits).toBe(draft);
    await key(window, 's', { ctrlKey: true });
    await settle();
    expect(bridge.callsOf('SaveTranscript')[0][0].segments).toBe(draft);
    expect(a.edits).toBe(null);
    expect(a.segments).toBe(draft);
  });

  it('what is typed is kept as a draft after a pause, and not after the save', async () => {
    const { bridge } = await mount();
    const f = await type(2, 'Fo');
    await fireEvent.input(f, { target: { value: 'Five.' } });
    await until(() => bridge.callsOf('SaveDraft').length > 0, 'the draft', 3000);
    expect(bridge.callsOf('SaveDraft')).toHaveLength(1);
    const [[draft]] = bridge.callsOf('SaveDraft');
    expect(draft.textPath).toBe('/m/a.transcript.txt');
    expect(draft.segments.map((s) => s.text)).toEqual([' One two.', ' Three.', ' Five.']);
    // Kept and saved at once: the draft written for the change is not sent after the save.
    await key(f, 'Enter');
    await key(window, 's', { ctrlKey: true });
    await new Promise((r) => setTimeout(r, 800));
    expect(bridge.callsOf('SaveDraft')).toHaveLength(1);
    expect(bridge.callsOf('SaveTranscript')).toHaveLength(1);
  });
});

describe('drafts of kept changes', () => {
  it('a kept change is written at once; undoing back to what the files hold removes it', async () => {
    const { bridge } = await mount();
    await key(await type(0, 'Mine.'), 'Enter');
    await until(() => bridge.callsOf('SaveDraft').length === 1, 'the draft', 300);
    expect(bridge.callsOf('SaveDraft')[0][0].segments[0].text).toBe(' Mine.');
    await key(window, 'z', { ctrlKey: true });
    await until(() => bridge.callsOf('DiscardDraft').length === 1, 'the draft removed', 300);
    expect(bridge.callsOf('DiscardDraft')).toEqual([['/m/a.transcript.txt']]);
  });
});

describe('leaving an item with unsaved corrections', () => {
  const other = () => screen.getAllByRole('button').find((b) => /b\.mp3/.test(b.textContent));
  it.each([
    // [answer, what the save answers, still on a.mp3, edits kept, calls]
    ['Keep editing', true, true, true, { SaveTranscript: 0, DiscardDraft: 0 }],
    ['Discard corrections', true, false, false, { SaveTranscript: 0, DiscardDraft: 1 }],
    ['Save', true, false, true, { SaveTranscript: 1, DiscardDraft: 0 }],
    ['Save', false, true, true, { SaveTranscript: 1, DiscardDraft: 0 }], // refused: stays
  ])('%s (save succeeds: %s)', async (answer, saves, stays, kept, calls) => {
    const { store, bridge } = await mount({
      SaveTranscript: ({ segments }) =>
        saves ? { saved: true, text: segments.map((s) => s.text).join('\n') } : { saved: false, problem: 'changed_on_disk', message: 'changed' },
    });
    const a = store.jobs[0];
    await key(await type(0, 'Mine.'), 'Enter');
    await fireEvent.click(other());
    const dialog = screen.getByRole('alertdialog');
    expect(dialog.textContent).toContain('Save the corrections to a.mp3?');
    expect(store.selectedId).toBe(a.id);
    await fireEvent.click(within(dialog).getByRole('button', { name: answer }));
    await settle();
    expect(screen.queryByRole('alertdialog')).toBe(null);
    expect(store.selectedId === a.id).toBe(stays);
    expect(Boolean(a.editor)).toBe(kept);
    for (const [method, n] of Object.entries(calls)) expect(bridge.callsOf(method), method).toHaveLength(n);
  });

  it('is not asked without unsaved corrections; removing or transcribing again asks too', async () => {
    const { store } = await mount();
    const [a, b] = store.jobs;
    await fireEvent.click(other());
    expect(store.selectedId).toBe(b.id);
    store.select(a);
    await until(() => rows().length === 3, 'a again');
    await key(await type(0, 'Mine.'), 'Enter');
    store.removeJob(a);
    await settle();
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    await key(screen.getByRole('alertdialog'), 'Escape');
    expect(screen.queryByRole('alertdialog')).toBe(null);
    expect(store.jobs).toContain(a);
    store.resetJob(a);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Discard corrections' }));
    expect(a.status).toBe('new');
  });
});

describe('playback follows the corrections', () => {
  const words = { ...seg(0, 1000, ' One two.'), words: [seg(0, 400, ' One'), seg(400, 1000, ' two.')] };
  const base = [words, seg(1000, 2000, ' Three.'), seg(2500, 3000, ' Four.')];
  it.each([
    // [what, corrected segments, at ms, lit row and word before, after]
    ['a split', splitAt(base, 0, 3), 500, [0, '1'], [1, '0']],
    ['a start nudged past the playing moment', nudge(base, 2, 'start', 100), 2550, [2, null], [1, null]],
  ])('%s', async (_, corrected, ms, before, after) => {
    const playback = new Playback();
    playback.status = 'ready';
    playback.currentMs = ms;
    playback.playFrom = vi.fn();
    const props = (segments) => {
      const prepared = prepareTexts(segments);
      return { result: { text: '', segments }, search: '', prepared, hits: findHits(prepared, ''), playback, onedit: () => true };
    };
    const view = render(Transcript, { props: props(base) });
    const lit = () => {
      const r = rows().findIndex((row) => row.hasAttribute('data-current'));
      return [r, r < 0 ? null : rows()[r].getAttribute('data-word')];
    };
    expect(lit()).toEqual(before);
    await view.rerender(props(corrected));
    expect(lit()).toEqual(after);
    expect(playback.playFrom).not.toHaveBeenCalled();
  });
});

describe('"Remove repeats" once corrections have begun', () => {
  it('is one more step: saved, shown, and undone like the others', async () => {
    const looped = [seg(0, 1000, ' Thank you.'), seg(1000, 2000, ' Thank you.'), seg(2000, 3000, ' Bye.')];
    const { bridge } = await mount({
      ReopenResult: () => ({ text: '', segments: looped, repeats: [{ firstSegment: 0, lastSegment: 1, startMs: 0, endMs: 2000 }] }),
    });
    // A change undone: the editor is there, the segments are the run's again.
    await key(await type(2, 'Goodbye.'), 'Enter');
    await key(window, 'z', { ctrlKey: true });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: /Remove repeats/ }));
    await settle();
    expect(shown()).toEqual(['00:00 Thank you.', '00:02 Bye.']);
    expect(bridge.callsOf('SaveTranscript').at(-1)[0].segments.map((s) => s.text)).toEqual([' Thank you.', ' Bye.']);
    await key(window, 'z', { ctrlKey: true });
    await settle();
    expect(shown()).toEqual(['00:00 Thank you.', '00:01 Thank you.', '00:02 Bye.']);
  });
});
