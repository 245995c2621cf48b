import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS } from '../src/lib/presets.js';
import {
  downloadArea,
  downloadButtonText,
  downloadPercent,
  fileButtons,
  matchLine,
  presetCards,
  startButtonText,
  advancedSummary,
  firstModelOffer,
  startBlockedReason,
  statusLine,
  stepOf,
  stepText,
} from '../src/lib/views.js';

const CATALOG_SIZES = { base: 147951465, 'large-v3-q5_0': 1081140203, 'large-v3': 3095033483, small: 487601967 };
const catalog = (...installed) =>
  Object.entries(CATALOG_SIZES).map(([name, sizeBytes]) => ({ name, sizeBytes, installed: installed.includes(name) }));
const settings = (over = {}) => ({ ...DEFAULT_SETTINGS, ...over });

describe('download percentage', () => {
  it.each([
    ['no entry', undefined, 0],
    ['total still 0', { received: 500, total: 0, status: 'downloading' }, 0],
    ['total missing', { status: 'error', error: 'x' }, 0],
    ['a half rounds up', { received: 1, total: 200 }, 1],
    ['99.5 rounds up', { received: 199, total: 200 }, 100],
    ['99.25 rounds down', { received: 397, total: 400 }, 99],
    ['two thirds', { received: 2, total: 3 }, 67],
    ['received above total is capped', { received: 150, total: 100 }, 100],
  ])('%s', (_, entry, pct) => {
    expect(downloadPercent(entry)).toBe(pct);
  });
});

describe('preset cards', () => {
  it('first start with nothing installed: no card selectable or selected, each offers its size', () => {
    const cards = presetCards(settings(), catalog(), {});
    expect(cards.map((c) => [c.preset.id, c.selectable, c.selected, downloadArea(c), downloadButtonText(c.size)])).toEqual([
      ['fast', false, false, 'offer', 'Download (141.1 MB)'],
      ['balanced', false, false, 'offer', 'Download (1.01 GB)'],
      ['accurate', false, false, 'offer', 'Download (2.88 GB)'],
    ]);
  });

  it('an installed model makes its card selectable; it is selected only once chosen', () => {
    const before = presetCards(settings(), catalog('base'), {});
    expect(before.map((c) => [c.selectable, c.selected])).toEqual([
      [true, false],
      [false, false],
      [false, false],
    ]);
    const after = presetCards(settings({ preset: 'fast' }), catalog('base'), {});
    expect(after[0].selected).toBe(true);
  });

  it('an advanced model makes no card selectable', () => {
    const cards = presetCards(settings({ preset: 'fast', advancedModel: 'small' }), catalog('base', 'small'), {});
    expect(cards.some((c) => c.selectable || c.selected)).toBe(false);
  });

  it.each([
    ['installed beats a failed entry', ['base'], { base: { status: 'error', error: 'x' } }, 'none'],
    ['downloading', [], { base: { received: 0, total: 0, status: 'downloading' } }, 'downloading'],
    ['failed', [], { base: { status: 'error', error: 'x' } }, 'error'],
    ['nothing on record', [], {}, 'offer'],
  ])('download area: %s', (_, installed, downloads, area) => {
    expect(downloadArea(presetCards(settings(), catalog(...installed), downloads)[0])).toBe(area);
  });

  it('bytes kept from an earlier attempt turn the offer into a resume', () => {
    const rows = [{ name: 'base', sizeBytes: 147951465, installed: false, partBytes: 40 * 1024 * 1024 }];
    const [fast] = presetCards(settings(), rows, {});
    expect(downloadButtonText(fast.size, fast.kept)).toBe('Resume (40.0 MB kept)');
    expect(downloadButtonText(100, 100)).toBe('Download (100 B)'); // all there: nothing to resume
  });

  it('without a catalogue size the button reads "Download"', () => {
    expect(downloadButtonText(0)).toBe('Download');
    expect(downloadButtonText(undefined)).toBe('Download');
    expect(presetCards(settings(), [], {}).map((c) => downloadButtonText(c.size))).toEqual(
      Array(3).fill('Download'),
    );
  });
});

describe('status line, first matching case, in terms of presets', () => {
  it.each([
    ['default settings, nothing installed', settings(), [], {}, 'missing', 'Download the Balanced preset (1.01 GB) to continue.'],
    ['ready wins over a running download', settings({ preset: 'fast' }), ['base'], { base: { status: 'downloading' } }, 'ready', 'Runs locally with the Fast preset'],
    ['downloading', settings({ preset: 'fast' }), [], { base: { status: 'downloading', received: 1, total: 2 } }, 'downloading', 'Downloading the Fast preset…'],
    ['a failed download asks again', settings({ preset: 'fast' }), [], { base: { status: 'error', error: 'x' } }, 'missing', 'Download the Fast preset (141.1 MB) to continue.'],
    ['a model chosen in Advanced options is named as such', settings({ advancedModel: 'base' }), ['base'], {}, 'ready', 'Runs locally with the chosen model, base'],
    ['a chosen model not there', settings({ advancedModel: 'small' }), [], {}, 'missing', 'Download the chosen model (small, 465.0 MB) to continue.'],
  ])('%s', (_, s, installed, downloads, kind, text) => {
    const line = statusLine(s, catalog(...installed), downloads);
    expect(line.kind).toBe(kind);
    expect(line.text).toBe(text);
  });
});

describe('why Transcribe is disabled', () => {
  const ready = statusLine(settings({ preset: 'fast' }), catalog('base'), {});
  const missing = statusLine(settings(), catalog(), {});
  const downloading = statusLine(settings({ preset: 'fast' }), catalog(), { base: { status: 'downloading' } });
  it.each([
    ['nothing in the way', ready, '', ''],
    ['the model is not there', missing, '', 'Download the Balanced preset (1.01 GB) to continue.'],
    ['the model is on its way', downloading, '', 'Downloading the Fast preset…'],
    ['an invalid option, named with its section', ready, 'Max characters per line must be a whole number from 1 to 1000, or blank.',
      'Advanced options: Max characters per line must be a whole number from 1 to 1000, or blank.'],
    ['the option comes first', missing, 'Bad.', 'Advanced options: Bad.'],
  ])('%s', (_, line, problem, reason) => {
    expect(startBlockedReason(line, problem)).toBe(reason);
  });
});

describe('collapsed advanced options say what differs from the defaults', () => {
  const langs = [{ code: 'fr', name: 'French' }];
  it.each([
    ['defaults', {}, ''],
    ['translate on', { translate: true }, 'Translate to English is on'],
    ['translate on where the model cannot', { translate: true, advancedModel: 'large-turbo' }, 'Model: large-turbo'],
    ['a language by its name, else its code', { language: 'fr ' }, 'Language: French'],
    ['an unknown code', { language: 'xx' }, 'Language: xx'],
    ['no subtitles hides the line length', { subtitles: false, maxLineChars: '42' }, 'No subtitle files'],
    ['several, in order', { advancedModel: 'small', translate: true, maxLineChars: '42' },
      'Model: small · Translate to English is on · Max 42 characters per line'],
  ])('%s', (_, changed, text) => {
    expect(advancedSummary(settings(changed), langs)).toBe(text);
  });
});

describe('the first download offered with no model installed', () => {
  it('is the Fast preset\'s model with its size, and only while nothing is installed or the catalogue is unknown', () => {
    expect(firstModelOffer(catalog())).toMatchObject({ model: 'base', size: '141.1 MB', preset: { label: 'Fast' } });
    expect(firstModelOffer(catalog('large-v3'))).toBe(null);
    expect(firstModelOffer([])).toBe(null);
  });
});

describe('start button, steps, search and file buttons', () => {
  it.each([
    [0, 'Transcribe'],
    [1, 'Transcribe'],
    [2, 'Transcribe 2 files'],
    [3, 'Transcribe 3 files'],
  ])('newCount %i reads "%s"', (n, text) => {
    expect(startButtonText(n)).toBe(text);
  });

  it.each([
    ['', 0, 'Preparing audio...'],
    ['probing', 0, 'Preparing audio...'],
    ['extracting_audio', 0, 'Preparing audio...'],
    ['transcribing', 1, 'Transcribing...'],
    ['finalizing', 2, 'Saving output...'],
    ['done', 2, 'Saving output...'],
    ['something-new', 0, 'Preparing audio...'],
  ])('stage "%s" is step %i', (stage, step, text) => {
    expect(stepOf(stage)).toBe(step);
    expect(stepText(stepOf(stage))).toBe(text);
  });

  it.each([
    [0, '0 matching segments'],
    [1, '1 matching segment'],
    [2, '2 matching segments'],
  ])('%i matches: "%s"', (n, text) => {
    expect(matchLine(n)).toBe(text);
  });

  it.each([
    ['all four in order', { jsonPath: 'j', vttPath: 'v', srtPath: 's', textPath: 't' }, ['Text', 'SRT', 'VTT', 'JSON']],
    ['no subtitles', { textPath: 't', jsonPath: 'j' }, ['Text', 'JSON']],
    ['empty paths are left out', { textPath: 't', srtPath: '', vttPath: '', jsonPath: '' }, ['Text']],
  ])('file buttons: %s', (_, result, labels) => {
    expect(fileButtons(result).map((b) => b.label)).toEqual(labels);
  });

  it('file buttons carry their paths, and a missing result has none', () => {
    expect(fileButtons({ textPath: '/a.txt', srtPath: '/a.srt' })).toEqual([
      { label: 'Text', path: '/a.txt' },
      { label: 'SRT', path: '/a.srt' },
    ]);
    expect(fileButtons(null)).toEqual([]);
  });
});
