// What the page offers before anything is asked of the backend: the quality
// presets, the default settings, and the rules that follow from them alone.
import PRESET_MODELS from '../../../core/models/presets.json';
import { t } from './i18n/index.svelte.js';

// Which model each preset stands for is shared with the command line; the words are
// the page's, read when shown so they follow the language.
export const PRESETS = PRESET_MODELS.map((p) => ({
  ...p,
  get label() {
    return t(`preset.${p.id}`);
  },
  get desc() {
    return t(`preset.${p.id}.desc`);
  },
}));

// Lines of tool output a running item keeps.
export const LOG_CAP = 500;

/**
 * The settings as the page holds them; maxLineChars as typed into its field.
 * @typedef {object} PageSettings
 * @property {string} preset
 * @property {string} advancedModel
 * @property {string} language
 * @property {boolean} translate
 * @property {boolean} subtitles
 * @property {string} maxLineChars
 * @property {boolean} skipSilence
 * @property {string} outputDir the folder chosen for transcripts; '': next to each file
 * @property {string} uiLanguage
 */

/** @type {Readonly<PageSettings>} */
export const DEFAULT_SETTINGS = Object.freeze({
  preset: 'balanced',
  advancedModel: '',
  language: '',
  translate: false,
  subtitles: true,
  maxLineChars: '',
  skipSilence: false,
  outputDir: '',
  uiLanguage: '',
});

export function chosenModel(settings) {
  if (settings.advancedModel) return settings.advancedModel;
  return PRESETS.find((p) => p.id === settings.preset)?.model ?? 'base';
}

export function presetLabel(model) {
  return PRESETS.find((p) => p.model === model)?.label ?? '';
}

// The desktop notification's text when the queue has run out.
export function queueSummary(done, failed) {
  if (failed === 0) return t('notify.done', { count: done });
  if (done === 0) return t('notify.failed', { count: failed });
  return t('notify.both', { done, failed });
}
