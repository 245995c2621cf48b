import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import DraftsOffer from '../src/lib/components/DraftsOffer.svelte';
import { STORE_KEY } from '../src/lib/context.js';
import { createStore } from '../src/lib/store.svelte.js';
import { fakeBridge, probeAll, settle } from './fake-bridge.js';

afterEach(cleanup);

const done = (name) => ({
  path: `/m/${name}.mp3`,
  name: `${name}.mp3`,
  sizeBytes: 1,
  durationMs: 1,
  status: 'done',
  settings: { modelName: 'base', language: '', translate: false, timestamps: false, maxLineChars: 0 },
  result: { textPath: `/m/${name}.transcript.txt`, durationMs: 1, finishedAt: 1 },
});
const draft = (name, savedAt, text = ' corrected') => ({
  textPath: `/m/${name}.transcript.txt`,
  segments: [{ startMs: 0, endMs: 1000, text }],
  savedAt,
});

async function setup(drafts, jobs, handlers = {}) {
  const bridge = fakeBridge({
    ModelCatalog: () => [],
    ProbeMedia: probeAll,
    LoadSession: () => ({ settings: null, jobs }),
    ReopenResult: () => ({ text: ' run', segments: [{ startMs: 0, endMs: 1000, text: ' run' }] }),
    Drafts: drafts,
    ...handlers,
  });
  const store = createStore(bridge);
  store.start(window);
  await settle();
  await settle();
  return { store, bridge };
}

describe('drafts offered at start', () => {
  it('each is paired with the finished item it corrects, newest first; one whose item is gone, not finished or without its transcript has none', async () => {
    const { store, bridge } = await setup(
      () => [draft('a', 10), draft('b', 30), draft('removed', 20), draft('again', 5), draft('lost', 1)],
      [done('a'), done('b'), { ...done('again'), status: 'new' }, { ...done('lost'), gone: 'The transcript is no longer there' }],
    );
    // Asked once the list is back, so the pairing sees every item.
    expect(bridge.calls.findIndex((c) => c[0] === 'Drafts')).toBeGreaterThan(bridge.calls.findIndex((c) => c[0] === 'LoadSession'));
    expect(store.drafts.offers.map((o) => [o.draft.textPath, o.item?.name ?? null])).toEqual([
      ['/m/b.transcript.txt', 'b.mp3'],
      ['/m/removed.transcript.txt', null],
      ['/m/a.transcript.txt', 'a.mp3'],
      ['/m/again.transcript.txt', null],
      ['/m/lost.transcript.txt', null],
    ]);
  });

  it('restoring puts the corrections on the item as unsaved edits and shows it; the run itself is untouched', async () => {
    const { store, bridge } = await setup(() => [draft('b', 2, ' Fixed text')], [done('a'), done('b')]);
    const [a, b] = store.jobs;
    expect(store.selectedId).toBe(a.id);
    store.restoreDraft(store.drafts.offers[0]);
    await settle();
    expect(store.selectedId).toBe(b.id);
    expect(b.edits).toEqual(draft('b', 2, ' Fixed text').segments);
    expect(b.segments).toEqual(b.edits);
    expect(b.result.segments).toEqual([{ startMs: 0, endMs: 1000, text: ' run' }]);
    expect(store.drafts.offers).toEqual([]);
    // Restoring keeps the backend's copy: it goes once the corrections are saved.
    expect(bridge.callsOf('DiscardDraft')).toEqual([]);
  });

  it('discarding removes the backend copy; a refused discard is said and the offer stays; "Decide later" keeps them all', async () => {
    let refuse = true;
    const { store, bridge } = await setup(() => [draft('a', 1), draft('b', 2)], [done('a'), done('b')], {
      DiscardDraft: () => (refuse ? Promise.reject('remove /cfg/drafts/x.json: permission denied') : null),
    });
    const [b, a] = store.drafts.offers;
    expect(await store.discardDraft(a)).toBe(false);
    expect(store.errorText).toBe('remove /cfg/drafts/x.json: permission denied');
    expect(store.drafts.offers).toHaveLength(2);
    refuse = false;
    expect(await store.discardDraft(a)).toBe(true);
    expect(bridge.callsOf('DiscardDraft')).toEqual([['/m/a.transcript.txt'], ['/m/a.transcript.txt']]);
    expect(store.drafts.offers).toEqual([b]);
    store.keepDraftsForLater();
    expect(store.drafts.offers).toEqual([]);
    expect(bridge.callsOf('DiscardDraft')).toHaveLength(2);
    expect(store.jobs.every((j) => j.edits === null)).toBe(true);
  });

  it('a backend that cannot list its drafts offers none and starts as usual', async () => {
    const { store } = await setup(() => Promise.reject('list /cfg/drafts: input/output error'), [done('a')]);
    expect(store.drafts.offers).toEqual([]);
    expect(store.jobs).toHaveLength(1);
  });
});

describe('the offer', () => {
  it('offers Restore only where there is an item to restore into, and goes once each is answered', async () => {
    const { store } = await setup(() => [draft('a', 2), draft('removed', 1)], [done('a')]);
    render(DraftsOffer, { context: new Map([[STORE_KEY, store]]) });
    expect(screen.getByRole('heading').textContent).toBe('Corrections you had not saved, in 2 transcripts');
    expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent)).toEqual([
      'Decide later',
      'Restore the corrections of a.mp3',
      'Discard the corrections of a.mp3',
      'Discard the corrections of removed.transcript.txt',
    ]);
    expect(document.querySelector('[data-draft="/m/removed.transcript.txt"]').textContent).toMatch('no longer in the list');
    await fireEvent.click(screen.getByRole('button', { name: 'Discard the corrections of removed.transcript.txt' }));
    await settle();
    flushSync();
    expect(screen.getByRole('heading').textContent).toBe('Corrections you had not saved');
    await fireEvent.click(screen.getByRole('button', { name: 'Restore the corrections of a.mp3' }));
    flushSync();
    expect(document.querySelector('[data-drafts]')).toBeNull();
    expect(store.jobs[0].edits).toEqual(draft('a', 2).segments);
  });
});
