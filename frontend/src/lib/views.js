// Pure derivations the views show; kept out of components so they can be tested directly.
import { PRESETS, chosenModel, presetLabel } from './presets.js';
import { translateBlockedReason } from './job-options.js';
import { formatSize } from './format.js';
import { t } from './i18n/index.svelte.js';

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
  if (keptBytes > 0 && sizeBytes > keptBytes) return `Resume (${formatSize(keptBytes, { coarse: true })} kept)`;
  return sizeBytes ? `Download (${formatSize(sizeBytes)})` : 'Download';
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
  if (kind === 'ready') return label ? `Runs locally with the ${label} preset` : `Runs locally with the chosen model, ${model}`;
  if (kind === 'downloading') return label ? `Downloading the ${label} preset…` : `Downloading the chosen model, ${model}…`;
  const what = label ? `the ${label} preset` : `the chosen model (${model}`;
  if (label) return `Download ${what}${size ? ` (${size})` : ''} to continue.`;
  return `Download ${what}${size ? `, ${size}` : ''}) to continue.`;
}

// Why Transcribe cannot be pressed now, or '' when it can. An invalid option names
// where it is, since that section may be collapsed.
export function startBlockedReason(line, settingsProblem) {
  if (settingsProblem) return `Advanced options: ${settingsProblem}`;
  if (line.kind !== 'ready') return line.text;
  return '';
}

// What differs from the defaults, for the collapsed "Advanced options".
export function advancedSummary(settings, languages = []) {
  const parts = [];
  if (settings.advancedModel) parts.push(`Model: ${settings.advancedModel}`);
  const code = settings.language.trim();
  if (code) parts.push(`Language: ${languages.find((l) => l.code === code)?.name ?? code}`);
  if (settings.translate && !translateBlockedReason(chosenModel(settings))) parts.push('Translate to English is on');
  if (!settings.subtitles) parts.push('No subtitle files');
  else if (settings.maxLineChars.trim()) parts.push(`Max ${settings.maxLineChars.trim()} characters per line`);
  if (settings.skipSilence) parts.push('Skips silence');
  if (settings.decoding) parts.push(t('settings.summaryDecoding', { choice: settings.decoding }));
  if (settings.filesAtOnce) parts.push(t('settings.summaryFilesAtOnce', { n: settings.filesAtOnce }));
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
  if (extensions.length === 0) return 'Audio and video files';
  const names = extensions.map((e) => e.toUpperCase());
  return `${names.slice(0, -1).join(', ')} and ${names.at(-1)}; other files are tried too`;
}

export function startButtonText(newCount) {
  return newCount > 1 ? `Transcribe ${newCount} files` : 'Transcribe';
}

export const STEPS = ['Prepare audio', 'Transcribe', 'Save'];
const STEP_TEXT = ['Preparing audio...', 'Transcribing...', 'Saving output...'];

export function stepOf(stage) {
  if (stage === 'finalizing' || stage === 'done') return 2;
  if (stage === 'transcribing') return 1;
  return 0;
}

export function stepText(step) {
  return STEP_TEXT[step];
}

export function matchLine(count) {
  return `${count} matching segment${count === 1 ? '' : 's'}`;
}

export function fileButtons(result) {
  if (!result) return [];
  return [
    ['Text', result.textPath],
    ['SRT', result.srtPath],
    ['VTT', result.vttPath],
    ['JSON', result.jsonPath],
  ]
    .filter(([, path]) => typeof path === 'string' && path !== '')
    .map(([label, path]) => ({ label, path }));
}
