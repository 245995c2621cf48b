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

// The line as SettingsPanel renders it: the label and one space only when there is one.
const statusLineText = (line) => `${line.prefix}${line.label ? `${line.label} ` : ''}${line.model}${line.suffix}`;

describe('status line, first matching case', () => {
  it.each([
    ['default settings, nothing installed', settings(), [], {}, 'missing', 'Download the Balanced large-v3-q5_0 model to continue.'],
    ['ready wins over a running download', settings({ preset: 'fast' }), ['base'], { base: { status: 'downloading' } }, 'ready', 'Runs locally with the Fast base model'],
    ['downloading', settings({ preset: 'fast' }), [], { base: { status: 'downloading', received: 1, total: 2 } }, 'downloading', 'Downloading the Fast base model…'],
    ['a failed download asks again', settings({ preset: 'fast' }), [], { base: { status: 'error', error: 'x' } }, 'missing', 'Download the Fast base model to continue.'],
    ['advanced base carries the Fast label', settings({ advancedModel: 'base' }), ['base'], {}, 'ready', 'Runs locally with the Fast base model'],
    ['a model no preset uses has no label', settings({ advancedModel: 'small' }), ['small'], {}, 'ready', 'Runs locally with the small model'],
    ['no label while missing', settings({ advancedModel: 'small' }), [], {}, 'missing', 'Download the small model to continue.'],
  ])('%s', (_, s, installed, downloads, kind, text) => {
    const line = statusLine(s, catalog(...installed), downloads);
    expect(line.kind).toBe(kind);
    expect(statusLineText(line)).toBe(text);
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
