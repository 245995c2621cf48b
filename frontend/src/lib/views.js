// Pure derivations the views show; kept out of components so they can be tested directly.
import { PRESETS, chosenModel, presetLabel } from './presets.js';
import { translateBlockedReason } from './job-options.js';
import { formatSize, shownName } from './format.js';
import { formatLocale, t } from './i18n/index.svelte.js';

export function installedModels(catalog) {
  return catalog.filter((m) => m.installed).map((m) => m.name);
}

// Integer form of round(received / total * 100) with halves up, capped at 100.
export function downloadPercent(entry) {
  if (!entry || !entry.total) return 0;
  const pct = Math.floor((200 * (entry.received ?? 0) + entry.total) / (2 * entry.total));
  return Math.min(100, Math.max(0, pct));
}

export function presetCards(settings, catalog, downloads) {
  const installed = new Set(installedModels(catalog));
  return PRESETS.map((preset) => {
    const isInstalled = installed.has(preset.model);
    const selectable = isInstalled && settings.advancedModel === '';
    return {
      preset,
      installed: isInstalled,
      entry: downloads[preset.model] ?? null,
      size: catalog.find((m) => m.name === preset.model)?.sizeBytes ?? 0,
      kept: catalog.find((m) => m.name === preset.model)?.partBytes ?? 0,
      selectable,
      selected: selectable && settings.preset === preset.id,
    };
  });
}

export function downloadArea(card) {
  if (card.installed) return 'none';
  if (card.entry?.status === 'downloading') return 'downloading';
  if (card.entry?.status === 'error') return 'error';
  return 'offer';
}

// A download that kept bytes from an earlier attempt continues from them.
export function downloadButtonText(sizeBytes, keptBytes = 0) {
  if (keptBytes > 0 && sizeBytes > keptBytes) return t('download.resume', { size: formatSize(keptBytes, { coarse: true }) });
  return sizeBytes ? t('download.button', { size: formatSize(sizeBytes) }) : t('download.plain');
}

// The line under the Transcribe button, in terms of presets: ready, downloading, or
// asking for the download. A model chosen in Advanced options is named as such.
export function statusLine(settings, catalog, downloads) {
  const model = chosenModel(settings);
  const label = settings.advancedModel ? '' : presetLabel(model);
  let kind = 'missing';
  if (installedModels(catalog).includes(model)) kind = 'ready';
  else if (downloads[model]?.status === 'downloading') kind = 'downloading';
  const size = formatSize(catalog.find((m) => m.name === model)?.sizeBytes ?? 0);
  return { kind, label, model, text: statusWords(kind, label, model, size) };
}

function statusWords(kind, label, model, size) {
  const args = { preset: label, model, size };
  if (kind === 'ready') return t(label ? 'status.readyPreset' : 'status.readyModel', args);
  if (kind === 'downloading') return t(label ? 'status.downloadingPreset' : 'status.downloadingModel', args);
  if (label) return t(size ? 'status.missingPresetSize' : 'status.missingPreset', args);
  return t(size ? 'status.missingModelSize' : 'status.missingModel', args);
}

// Why Transcribe cannot be pressed now, or '' when it can. An invalid option names
// where it is, since that section may be collapsed.
export function startBlockedReason(line, settingsProblem) {
  if (settingsProblem) return t('settings.advancedProblem', { problem: settingsProblem });
  if (line.kind !== 'ready') return line.text;
  return '';
}

// The last part of a folder's path, as the user named it.
export function folderName(path) {
  const trimmed = path.replace(/\/+$/, '');
  return shownName(trimmed.slice(trimmed.lastIndexOf('/') + 1) || path);
}

// What differs from the defaults, for the collapsed "Advanced options".
export function advancedSummary(settings, languages = []) {
  const parts = [];
  if (settings.advancedModel) parts.push(t('summary.model', { model: settings.advancedModel }));
  const code = settings.language.trim();
  if (code) parts.push(t('summary.language', { language: languages.find((l) => l.code === code)?.name ?? code }));
  if (settings.translate && !translateBlockedReason(chosenModel(settings))) parts.push(t('summary.translate'));
  if (!settings.subtitles) parts.push(t('summary.noSubtitles'));
  else if (settings.maxLineChars.trim()) parts.push(t('summary.maxLineChars', { count: settings.maxLineChars.trim() }));
  if (settings.skipSilence) parts.push(t('summary.skipSilence'));
  if (settings.outputDir) parts.push(t('settings.outputDir.summary', { folder: folderName(settings.outputDir) }));
  return parts.join(' · ');
}

// The first download offered when no model is installed: the Fast preset's, the
// smallest that gives usable text.
export function firstModelOffer(catalog) {
  if (catalog.length === 0 || catalog.some((m) => m.installed)) return null;
  const preset = PRESETS.find((p) => p.id === 'fast');
  const m = catalog.find((c) => c.name === preset.model);
  return m ? { preset, model: m.name, size: formatSize(m.sizeBytes), kept: m.partBytes ?? 0, sizeBytes: m.sizeBytes } : null;
}

// The types the empty screen promises, as the backend lists them.
export function acceptedTypesText(extensions) {
  if (extensions.length === 0) return t('drop.typesUnknown');
  const names = extensions.map((e) => e.toUpperCase());
  return t('drop.types', { types: new Intl.ListFormat(formatLocale(), { type: 'conjunction' }).format(names) });
}

export function startButtonText(newCount) {
  return t('settings.start', { count: Math.max(1, newCount) });
}

const STEP_IDS = ['prepare', 'transcribe', 'save'];
export const stepLabels = () => STEP_IDS.map((id) => t(`progress.step.${id}`));

export function stepOf(stage) {
  if (stage === 'finalizing' || stage === 'done') return 2;
  if (stage === 'transcribing') return 1;
  return 0;
}

export function stepText(step) {
  return t(`progress.doing.${STEP_IDS[step]}`);
}

export function matchLine(count) {
  return t('results.matching', { count });
}

export function fileButtons(result) {
  if (!result) return [];
  return [
    [t('files.text'), result.textPath],
    ['SRT', result.srtPath],
    ['VTT', result.vttPath],
    ['JSON', result.jsonPath],
  ]
    .filter(([, path]) => typeof path === 'string' && path !== '')
    .map(([label, path]) => ({ label, path }));
}
