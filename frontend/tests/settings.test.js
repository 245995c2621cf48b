import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import App from '../src/App.svelte';
import { createStore } from '../src/lib/store.svelte.js';
import { fakeBridge, openAdvanced, paneShown, probeAll, settle } from './fake-bridge.js';
import { setLocale } from '../src/lib/i18n/index.svelte.js';

afterEach(cleanup);

const LANGUAGES = [
  { code: 'en', name: 'English' },
  { code: 'de', name: 'German' },
  { code: 'el', name: 'Greek' },
  { code: 'fr', name: 'French' },
];

async function mountApp(handlers = {}) {
  let n = 0;
  const bridge = fakeBridge({
    ModelCatalog: () => [{ name: 'base', sizeBytes: 1, installed: true }, { name: 'large-turbo', sizeBytes: 1, installed: true }],
    ProbeMedia: probeAll,
    Languages: () => LANGUAGES,
    LoadSession: () => ({ settings: null, jobs: [] }),
    StartTranscription: () => `job-${++n}`,
    ...handlers,
  });
  const store = createStore(bridge);
  render(App, { props: { store } });
  store.start(window);
  await settle();
  return { store, bridge };
}

describe('spoken language picker', () => {
  it('offers Auto-detect first, filters as typed, and stores the code', async () => {
    const { store } = await mountApp();
    await store.addPaths(['/m/a.mp3']);
    flushSync();
    await openAdvanced();
    const box = screen.getByRole('combobox', { name: 'Spoken language' });
    expect(box.value).toBe('Auto-detect');
    await fireEvent.focus(box);
    expect(within(screen.getByRole('listbox')).getAllByRole('option').map((o) => o.textContent.trim().replace(/\s+/g, ' '))).toEqual([
      'Auto-detect',
      'English en',
      'French fr',
      'German de',
      'Greek el',
    ]);
    await fireEvent.input(box, { target: { value: 'gr' } });
    expect(within(screen.getByRole('listbox')).getAllByRole('option').map((o) => o.firstElementChild.textContent)).toEqual(['Greek']);
    await fireEvent.keyDown(box, { key: 'Enter' });
    expect(store.settings.language).toBe('el');
    expect(box.value).toBe('Greek');
    expect(screen.queryByRole('listbox')).toBeNull();

    // Arrow keys walk the list; Escape leaves the choice as it was.
    await fireEvent.focus(box);
    await fireEvent.keyDown(box, { key: 'ArrowUp' });
    await fireEvent.keyDown(box, { key: 'Escape' });
    expect(store.settings.language).toBe('el');
    await fireEvent.input(box, { target: { value: 'auto' } });
    await fireEvent.mouseDown(within(screen.getByRole('listbox')).getByRole('option', { name: 'Auto-detect' }));
    expect(store.settings.language).toBe('');
    await fireEvent.input(box, { target: { value: 'klingon' } });
    expect(screen.getByText('No language matches')).toBeTruthy();
  });

  it('a code the backend does not know is not kept', async () => {
    const { store } = await mountApp({ LoadSession: () => ({ settings: { language: 'klingon' }, jobs: [] }) });
    await settle();
    expect(store.settings.language).toBe('');
  });
});

describe('advanced options', () => {
  it('large-turbo disables "Translate to English" with its reason', async () => {
    const { store } = await mountApp();
    await store.addPaths(['/m/a.mp3']);
    flushSync();
    await openAdvanced();
    const translate = screen.getByRole('checkbox', { name: 'Translate to English' });
    expect(translate.disabled).toBe(false);
    store.changeSetting('translate', true);
    store.changeSetting('advancedModel', 'large-turbo');
    flushSync();
    expect(translate.disabled).toBe(true);
    expect(translate.checked).toBe(false);
    expect(document.getElementById(translate.getAttribute('aria-describedby')).textContent).toMatch(
      /large-turbo model cannot translate/,
    );
  });

  it('the line length shows with subtitles only, and a bad one disables Start with a hint', async () => {
    const { store } = await mountApp();
    await store.addPaths(['/m/a.mp3']);
    flushSync();
    await openAdvanced();
    const field = screen.getByRole('textbox', { name: /Max characters per line/ });
    const start = screen.getByRole('button', { name: 'Transcribe' });
    expect(start.disabled).toBe(false);
    await fireEvent.input(field, { target: { value: '4x' } });
    expect(start.disabled).toBe(true);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    await fireEvent.input(field, { target: { value: '42' } });
    expect(start.disabled).toBe(false);
    store.changeSetting('subtitles', false);
    flushSync();
    expect(screen.queryByRole('textbox', { name: /Max characters per line/ })).toBeNull();
  });

  it('"Skip silence" starts off, is explained, and reaches the job and what is saved', async () => {
    const { store, bridge } = await mountApp();
    await store.addPaths(['/m/a.mp3']);
    flushSync();
    await openAdvanced();
    const box = screen.getByRole('checkbox', { name: 'Skip silence' });
    expect(box.checked).toBe(false);
    expect(store.settings.forJob().skipSilence).toBe(false);
    expect(document.getElementById(box.getAttribute('aria-describedby')).textContent).toMatch(/only the speech/);
    await fireEvent.click(box);
    flushSync();
    await store.saveNow();
    expect(bridge.callsOf('SaveSettings').at(-1)[0].skipSilence).toBe(true);
    store.startNew();
    await settle();
    expect(bridge.callsOf('StartTranscription')[0][0]).toMatchObject({ inputPath: '/m/a.mp3', skipSilence: true });
    bridge.emit('transcribe:result', { jobId: 'job-1', text: ' a', textPath: '/m/a.transcript.txt', durationMs: 1 });
    flushSync();
    await store.saveNow();
    expect(bridge.callsOf('SaveJobs').at(-1)[0][0].settings.skipSilence).toBe(true);
  });
});

describe('interface language', () => {
  afterEach(() => setLocale('en'));

  it("follows the desktop until one is picked; the pick is saved and comes back", async () => {
    const { store, bridge } = await mountApp({ DesktopLanguages: () => ['sv_SE.UTF-8', 'de_DE.UTF-8'] });
    await store.addPaths(['/m/a.mp3']);
    await paneShown();
    expect(screen.getByRole('button', { name: 'Transkribieren' })).toBeTruthy();
    // Its row comes a frame after the rest of the panel.
    const picker = await screen.findByRole('combobox', { name: 'Sprache der Oberfläche' });
    expect(picker.value).toBe('');
    expect(picker.options[0].textContent).toBe('Systemsprache');
    await fireEvent.change(picker, { target: { value: 'ja' } });
    flushSync();
    expect(screen.getByRole('button', { name: '文字起こし' })).toBeTruthy();
    expect(document.documentElement.lang).toBe('ja');
    await store.saveNow();
    const saved = bridge.callsOf('SaveSettings').at(-1)[0];
    expect(saved.uiLanguage).toBe('ja');
    cleanup();

    // A later start with the same desktop: the pick wins over it.
    await mountApp({ DesktopLanguages: () => ['de_DE.UTF-8'], LoadSession: () => ({ settings: saved, jobs: [] }) });
    flushSync();
    expect(document.documentElement.lang).toBe('ja');
    expect(screen.getByText('ここに音声または動画をドロップ')).toBeTruthy();
  });

  it('Arabic turns the page right to left; spoken-language names follow the interface', async () => {
    const { store } = await mountApp({ DesktopLanguages: () => ['ar_EG.UTF-8'] });
    await store.addPaths(['/m/a.mp3']);
    flushSync();
    expect(document.documentElement.dir).toBe('rtl');
    expect(store.languages.find((l) => l.code === 'de').name).toBe('الألمانية');
    store.changeSetting('uiLanguage', 'fr');
    flushSync();
    expect(document.documentElement.dir).toBe('ltr');
    expect(store.languages.find((l) => l.code === 'de').name).toBe('Allemand');
  });
});

describe('finding the output', () => {
  it('a failed job shows the run\'s log under "Show details"', async () => {
    const { store, bridge } = await mountApp();
    await store.addPaths(['/m/a.mp3']);
    await paneShown();
    store.startNew();
    await settle();
    bridge.emit('transcribe:event', { jobId: 'job-1', stage: 'transcribing', progress: 0, message: 'error: failed to open model' });
    bridge.emit('transcribe:error', { jobId: 'job-1', error: 'whisper failed: error: failed to open model' });
    flushSync();
    expect(screen.getByText('Show details')).toBeTruthy();
    expect(screen.getByLabelText('Log of this run').textContent).toBe('error: failed to open model');
  });

  it('each written file can be revealed or opened, and the name it got is shown', async () => {
    const { store, bridge } = await mountApp();
    await store.addPaths(['/m/a.mp3']);
    await paneShown();
    store.startNew();
    await settle();
    bridge.emit('transcribe:result', {
      jobId: 'job-1',
      text: ' hi',
      textPath: '/m/a.transcript-2.txt',
      jsonPath: '/m/a.transcript-2.json',
      durationMs: 1,
    });
    flushSync();
    expect(screen.getByText('a.transcript-2')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Open JSON file' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Text' }));
    expect(bridge.callsOf('OpenFile')).toEqual([['/m/a.transcript-2.json']]);
    expect(bridge.callsOf('RevealInFinder')).toEqual([['/m/a.transcript-2.txt']]);

    bridge.handlers.OpenFile = () => Promise.reject('no application is set up to open /m/a.transcript-2.txt');
    await fireEvent.click(screen.getByRole('button', { name: 'Open Text file' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toMatch(/no application is set up/);
  });

  it('"Clear finished" empties the list of finished items only', async () => {
    const { store, bridge } = await mountApp();
    await store.addPaths(['/m/a.mp3', '/m/b.mp3']);
    store.startNew();
    await settle();
    bridge.emit('transcribe:result', { jobId: 'job-1', text: '', textPath: '/m/a.transcript.txt', durationMs: 1 });
    await settle();
    store.cancelJob(store.jobs[1]);
    flushSync();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear finished' }));
    expect(store.jobs.map((j) => j.name)).toEqual(['b.mp3']);
    expect(screen.queryByRole('button', { name: 'Clear finished' })).toBeNull();
  });
});
