// The options the next start uses, as the user left them.
import { DEFAULT_SETTINGS, PRESETS, chosenModel } from '../presets.js';
import { MAX_LINE_CHARS, parseMaxLineChars, translateBlockedReason } from '../job-options.js';
import { restoredSettings, savedSettings } from '../session.js';
import { t } from '../i18n/index.svelte.js';

const KINDS = { advancedModel: 'string', language: 'string', translate: 'boolean', subtitles: 'boolean', maxLineChars: 'string', skipSilence: 'boolean', outputDir: 'string', uiLanguage: 'string' };

export class Settings {
  #values = $state({ ...DEFAULT_SETTINGS });
  // Whether the user picked a preset (now or in an earlier session); until then the
  // one installed preset, if there is exactly one, is chosen for them.
  #presetChosen = $state(false);
  #restored = false;

  get preset() {
    return this.#values.preset;
  }
  get advancedModel() {
    return this.#values.advancedModel;
  }
  get language() {
    return this.#values.language;
  }
  get translate() {
    return this.#values.translate;
  }
  get subtitles() {
    return this.#values.subtitles;
  }
  // As typed: the field shows it, the problem below judges it.
  get maxLineChars() {
    return this.#values.maxLineChars;
  }
  get skipSilence() {
    return this.#values.skipSilence;
  }
  // 'Save transcripts to': a chosen folder, or '' for next to each file.
  get outputDir() {
    return this.#values.outputDir;
  }
  // A shipped catalogue's tag, or '' for the desktop's language.
  get uiLanguage() {
    return this.#values.uiLanguage;
  }
  get presetChosen() {
    return this.#presetChosen;
  }
  get model() {
    return chosenModel(this.#values);
  }

  // One of the advanced options; `preset` goes through choosePreset.
  set(key, value) {
    if (typeof value !== KINDS[key]) throw new TypeError(`setting ${key}: ${typeof value}`);
    this.#values[key] = value;
  }

  choosePreset(id) {
    this.#values.preset = id;
    this.#presetChosen = true;
  }

  // What keeps Start from running with these settings, or ''.
  get problem() {
    if (this.#values.subtitles && parseMaxLineChars(this.#values.maxLineChars) === null) {
      return t('settings.maxLineCharsProblem', { max: MAX_LINE_CHARS });
    }
    return '';
  }

  // The copy a queued item keeps: later edits do not reach it.
  forJob() {
    const s = this.#values;
    const modelName = chosenModel(s);
    return Object.freeze({
      modelName,
      language: s.language.trim(),
      translate: s.translate && !translateBlockedReason(modelName),
      timestamps: s.subtitles,
      maxLineChars: s.subtitles ? parseMaxLineChars(s.maxLineChars) : 0,
      skipSilence: s.skipSilence,
      outputDir: s.outputDir,
    });
  }

  restore(saved) {
    if (saved && typeof saved === 'object') {
      const { settings, presetChosen } = restoredSettings(saved, DEFAULT_SETTINGS);
      this.#values = settings;
      this.#presetChosen = presetChosen;
    }
    this.#restored = true;
  }

  record() {
    return savedSettings(this.#values, this.#presetChosen);
  }

  // A code saved by an older version, or typed before the picker existed, would only
  // fail every later job.
  dropUnknownLanguage(languages) {
    const code = this.#values.language;
    if (code && languages.length > 0 && !languages.some((l) => l.code === code)) this.#values.language = '';
  }

  // Waits for the earlier session, which may hold the user's own choice.
  autoPreset(catalog) {
    if (this.#presetChosen || !this.#restored || this.#values.advancedModel) return;
    const installed = PRESETS.filter((p) => catalog.some((m) => m.installed && m.name === p.model));
    if (installed.length === 1) this.#values.preset = installed[0].id;
  }
}
