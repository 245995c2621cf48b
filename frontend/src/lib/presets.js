// What the page offers before anything is asked of the backend: the quality
// presets, the default settings, and the rules that follow from them alone.
import PRESET_MODELS from '../../../core/models/presets.json';

// Which model each preset stands for is shared with the command line; the words are the page's.
const PRESET_TEXTS = {
  fast: { label: 'Fast', desc: 'Quick draft, lower accuracy' },
  balanced: { label: 'Balanced', desc: 'Near-best quality, compact download' },
  accurate: { label: 'Accurate', desc: 'Best quality, takes longer' },
};
export const PRESETS = PRESET_MODELS.map((p) => ({ ...p, ...PRESET_TEXTS[p.id] }));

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
 * @property {'' | 'quick' | 'thorough'} decoding '' follows the preset
 * @property {number} filesAtOnce 0: as many as the machine allows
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
  decoding: '',
  filesAtOnce: 0,
});

// The largest "Files at once" offered; more would only share out the same processors.
export const MAX_FILES_AT_ONCE = 8;

export function chosenModel(settings) {
  if (settings.advancedModel) return settings.advancedModel;
  return PRESETS.find((p) => p.id === settings.preset)?.model ?? 'base';
}

// Greedy decoding ("quick") or the tool's beam search ("thorough"): the advanced
// option when set, else the preset's own.
export function chosenDecoding(settings) {
  if (settings.decoding) return settings.decoding;
  if (settings.advancedModel) return 'thorough';
  return PRESETS.find((p) => p.id === settings.preset)?.decoding ?? 'thorough';
}

export function presetLabel(model) {
  return PRESETS.find((p) => p.model === model)?.label ?? '';
}

// The desktop notification's text when the queue has run out.
export function queueSummary(done, failed) {
  const files = (n) => `${n} file${n === 1 ? '' : 's'}`;
  if (failed === 0) return `${files(done)} transcribed`;
  if (done === 0) return `${files(failed)} failed`;
  return `${done} transcribed, ${failed} failed`;
}
