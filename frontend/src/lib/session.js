// The page's side of what the backend remembers between runs: its settings and its
// job list, in the shape of the backend's session records.
import { parseMaxLineChars } from './job-options.js';

export function savedSettings(settings, presetChosen) {
  return {
    preset: presetChosen ? settings.preset : '',
    advancedModel: settings.advancedModel,
    language: settings.language.trim(),
    translate: settings.translate,
    subtitles: settings.subtitles,
    maxLineChars: parseMaxLineChars(settings.maxLineChars) ?? 0,
    // Absent means off, as the backend writes it.
    ...(settings.skipSilence ? { skipSilence: true } : {}),
    ...(settings.outputDir ? { outputDir: settings.outputDir } : {}),
    ...(settings.uiLanguage ? { uiLanguage: settings.uiLanguage } : {}),
  };
}

// Page settings from saved ones; what is missing or of the wrong kind keeps its default.
export function restoredSettings(saved, defaults) {
  const s = { ...defaults };
  if (!saved || typeof saved !== 'object') return { settings: s, presetChosen: false };
  const str = (k) => (typeof saved[k] === 'string' ? saved[k] : s[k]);
  const bool = (k) => (typeof saved[k] === 'boolean' ? saved[k] : s[k]);
  s.preset = saved.preset || s.preset;
  s.advancedModel = str('advancedModel');
  s.language = str('language');
  s.translate = bool('translate');
  s.subtitles = bool('subtitles');
  s.skipSilence = bool('skipSilence');
  s.outputDir = str('outputDir');
  s.uiLanguage = str('uiLanguage');
  s.maxLineChars = Number.isInteger(saved.maxLineChars) && saved.maxLineChars > 0 ? String(saved.maxLineChars) : '';
  return { settings: s, presetChosen: Boolean(saved.preset) };
}

// Done items keep their run and failed ones their text and problem; a running item is
// saved as running, which the backend gives back as interrupted should the program end
// before it does. Every other item comes back as new.
export function savedJobs(items) {
  return items.map((item) => {
    const base = { path: item.path, name: item.name, sizeBytes: item.sizeBytes, durationMs: item.durationMs };
    if (item.status === 'running') return { ...base, status: 'running' };
    if (item.status === 'error' && item.kind === 'interrupted') return { ...base, status: 'interrupted' };
    if (item.status === 'error') {
      return { ...base, status: 'failed', error: item.error ?? '', ...(item.kind ? { kind: item.kind } : {}) };
    }
    const r = item.result;
    if (item.status !== 'done' || !r?.textPath) return { ...base, status: 'new' };
    const s = item.settings ?? {};
    const result = { textPath: r.textPath, durationMs: r.durationMs ?? 0, finishedAt: item.finishedAt ?? 0 };
    for (const k of ['jsonPath', 'srtPath', 'vttPath']) if (r[k]) result[k] = r[k];
    return {
      ...base,
      status: 'done',
      settings: {
        modelName: s.modelName ?? '',
        language: s.language ?? '',
        translate: Boolean(s.translate),
        timestamps: Boolean(s.timestamps),
        maxLineChars: s.maxLineChars ?? 0,
        ...(s.skipSilence ? { skipSilence: true } : {}),
        ...(s.outputDir ? { outputDir: s.outputDir } : {}),
      },
      result,
    };
  });
}
