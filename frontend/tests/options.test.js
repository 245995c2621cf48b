import { describe, expect, it } from 'vitest';
import { languageName, languageOptions, sortedLanguages } from '../src/lib/languages.js';
import { copyableText, parseMaxLineChars, translateBlockedReason } from '../src/lib/job-options.js';
import { restoredSettings, savedJobs, savedSettings } from '../src/lib/session.js';
import { DEFAULT_SETTINGS } from '../src/lib/presets.js';

const LANGS = sortedLanguages([
  { code: 'en', name: 'English' },
  { code: 'de', name: 'German' },
  { code: 'oc', name: 'Occitan' },
  { code: 'fr', name: 'French' },
  { code: 'ht', name: 'Haitian Creole' },
  { code: 'haw', name: 'Hawaiian' },
  { code: '', name: 'junk' },
  null,
]);

describe('language options', () => {
  it('are sorted by English name, dropping entries without a code', () => {
    expect(LANGS.map((l) => l.code)).toEqual(['en', 'fr', 'de', 'ht', 'haw', 'oc']);
    expect(sortedLanguages(null)).toEqual([]);
  });

  it.each([
    ['', ['', 'en', 'fr', 'de', 'ht', 'haw', 'oc']],
    ['  ', ['', 'en', 'fr', 'de', 'ht', 'haw', 'oc']],
    ['GER', ['de']],
    ['ha', ['ht', 'haw']], // by name, and "ha" begins the code haw
    ['ht', ['ht']],
    ['creole', ['ht']],
    ['auto', ['']],
    ['detect', ['']],
    ['klingon', []],
  ])('typing %j offers %j', (query, codes) => {
    expect(languageOptions(LANGS, query).map((l) => l.code)).toEqual(codes);
  });

  it('ignores accents on both sides', () => {
    const withAccent = sortedLanguages([{ code: 'x', name: 'Provençal' }]);
    expect(languageOptions(withAccent, 'provencal').map((l) => l.code)).toEqual(['x']);
    expect(languageOptions(LANGS, 'Frénch').map((l) => l.code)).toEqual(['fr']);
  });

  it('names the chosen code, "Auto-detect" for none, and an unknown code as itself', () => {
    expect(languageName(LANGS, 'de')).toBe('German');
    expect(languageName(LANGS, '')).toBe('Auto-detect');
    expect(languageName(LANGS, 'xx')).toBe('xx');
  });

  it('are named and sorted in the interface language, and found by their English names too', () => {
    const raw = [
      { code: 'de', name: 'German' },
      { code: 'en', name: 'English' },
      { code: 'jw', name: 'Javanese' },
      { code: 'xx', name: 'Made-up' },
    ];
    const de = sortedLanguages(raw, 'de');
    expect(de.map((l) => [l.code, l.name])).toEqual([
      ['de', 'Deutsch'],
      ['en', 'Englisch'],
      ['jw', 'Javanisch'],
      ['xx', 'Made-up'],
    ]);
    expect(languageOptions(de, 'german').map((l) => l.code)).toEqual(['de']);
    expect(languageOptions(de, 'deutsch').map((l) => l.code)).toEqual(['de']);
    // French writes language names in lower case; a list entry starts with a capital.
    expect(sortedLanguages(raw, 'fr')[0].name).toBe('Allemand');
  });
});

describe('option rules', () => {
  it('large-turbo cannot translate; the others can', () => {
    expect(translateBlockedReason('large-turbo')).toMatch(/^The large-turbo model cannot translate/);
    for (const m of ['base', 'large-v3', 'large-v3-q5_0', 'small']) expect(translateBlockedReason(m)).toBe('');
  });

  it.each([
    ['', 0],
    ['  ', 0],
    [undefined, 0],
    ['42', 42],
    [' 42 ', 42],
    [42, 42],
    ['1', 1],
    ['1000', 1000],
    ['0', null],
    ['1001', null],
    ['-5', null],
    ['4.5', null],
    ['forty', null],
  ])('max characters per line %j is %j', (value, want) => {
    expect(parseMaxLineChars(value)).toBe(want);
  });

  it('copied text loses the tool\'s one leading blank per line and nothing else', () => {
    expect(copyableText(' Hello world.\n This is a test.\n')).toBe('Hello world.\nThis is a test.\n');
    expect(copyableText('   indented\r\n x')).toBe('  indented\r\nx');
    expect(copyableText(undefined)).toBe('');
  });
});

describe('session records', () => {
  it('settings round-trip; a preset never chosen is saved as none', () => {
    const page = { ...DEFAULT_SETTINGS, preset: 'fast', language: ' de ', maxLineChars: '42' };
    expect(savedSettings(page, true)).toEqual({
      preset: 'fast', advancedModel: '', language: 'de', translate: false, subtitles: true, maxLineChars: 42,
    });
    expect(savedSettings(page, false).preset).toBe('');
    expect(savedSettings({ ...page, maxLineChars: 'x' }, true).maxLineChars).toBe(0);

    const back = restoredSettings(savedSettings(page, true), DEFAULT_SETTINGS);
    expect(back).toEqual({ settings: { ...page, language: 'de' }, presetChosen: true });
    expect(restoredSettings({ preset: '', translate: 'yes', maxLineChars: -3 }, DEFAULT_SETTINGS)).toEqual({
      settings: { ...DEFAULT_SETTINGS },
      presetChosen: false,
    });
  });

  it('done items keep their run, failed ones their problem, a running one is saved as running, the rest come back new', () => {
    const base = { path: '/m/a.mp3', name: 'a.mp3', sizeBytes: 5, durationMs: 6 };
    const done = {
      ...base,
      status: 'done',
      finishedAt: 7,
      settings: { modelName: 'base', language: '', translate: false, timestamps: true, maxLineChars: 42 },
      result: { text: ' big', segments: [{}], textPath: '/m/a.transcript-2.txt', jsonPath: '/m/a.transcript-2.json', durationMs: 9 },
    };
    const jobs = savedJobs([
      done,
      ...['new', 'queued', 'canceled', 'running'].map((status) => ({ ...base, status })),
      { ...base, status: 'error', error: 'a.mp3 has no sound track', kind: 'no_sound' },
      { ...base, status: 'error', error: 'whisper failed: exit status 3', kind: '' },
      { ...base, status: 'error', error: '', kind: 'interrupted' },
    ]);
    expect(jobs[0]).toEqual({
      ...base,
      status: 'done',
      settings: done.settings,
      result: { textPath: '/m/a.transcript-2.txt', jsonPath: '/m/a.transcript-2.json', durationMs: 9, finishedAt: 7 },
    });
    expect(jobs.slice(1, 4)).toEqual(Array(3).fill({ ...base, status: 'new' }));
    expect(jobs.slice(4)).toEqual([
      { ...base, status: 'running' }, // the backend gives it back as interrupted
      { ...base, status: 'failed', error: 'a.mp3 has no sound track', kind: 'no_sound' },
      { ...base, status: 'failed', error: 'whisper failed: exit status 3' },
      { ...base, status: 'interrupted' },
    ]);
  });
});
