// Pure derivations the views show; kept out of components so they can be tested directly.
import { PRESETS, chosenModel, presetLabel } from './presets.js';
import { formatSize } from './format.js';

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

const LINE_WORDS = {
  ready: ['Runs locally with the ', ' model'],
  downloading: ['Downloading the ', ' model…'],
  missing: ['Download the ', ' model to continue.'],
};

// The first case that applies: ready, downloading, or asking for the download.
// The label is shown between prefix and model, with one space, only when not empty.
export function statusLine(settings, catalog, downloads) {
  const model = chosenModel(settings);
  const label = presetLabel(model);
  let kind = 'missing';
  if (installedModels(catalog).includes(model)) kind = 'ready';
  else if (downloads[model]?.status === 'downloading') kind = 'downloading';
  const [prefix, suffix] = LINE_WORDS[kind];
  return { kind, prefix, label, model, suffix };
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
