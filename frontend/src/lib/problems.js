// Failures in plain words: the backend names the problem (its `kind`), the page says
// it in one sentence, with what to do where there is something. The backend's own
// text stays whole for "Show details".
import { shownName } from './format.js';
import { t } from './i18n/index.svelte.js';

// retry: whether running the same file again can turn out differently.
const PROBLEMS = {
  not_media: {
    say: (n) => `${n} is not an audio or video file that can be read.`,
    retry: false,
  },
  no_sound: {
    say: (n) => `${n} has no sound track, so there is nothing to transcribe.`,
    retry: false,
  },
  damaged: {
    say: (n) => `${n} is damaged or cut off.`,
    todo: 'If you have another copy of it, add that one.',
    retry: false,
  },
  codec: {
    say: (n) => `The sound in ${n} is stored in a way that cannot be decoded.`,
    todo: 'Convert it to a common format such as MP3 or WAV and add it again.',
    retry: false,
  },
  unreadable: {
    say: (n) => `${n} is gone or could not be read.`,
    todo: 'Check that it is still there and its drive is connected.',
    retry: true,
  },
  permission_denied: {
    say: (n) => `The system refused access while working on ${n}.`,
    todo: 'Check who may read the file and write to its folder.',
    retry: true,
  },
  folder_not_writable: {
    say: () => 'The transcript could not be saved: its folder cannot be written to.',
    todo: 'Move the file to a folder you can write to and add it from there.',
    retry: true,
  },
  disk_full: {
    say: () => 'The disk is full.',
    todo: 'Free some space, then try again.',
    retry: true,
  },
  out_of_memory: {
    say: () => 'The computer ran out of memory and the system stopped the transcription.',
    todo: 'Close other programs or choose the Fast preset, then try again.',
    retry: true,
  },
  model_damaged: {
    say: () => 'The model file is damaged or is not a model.',
    todo: 'Delete it in Manage models and download it again.',
    retry: true,
  },
  unknown_language: {
    say: () => 'The spoken language chosen in Advanced options is not one the model knows.',
    todo: 'Choose another language, or leave it to be detected.',
    retry: true,
  },
  tool_missing: {
    say: () => 'A program Lumenquill needs to read media or to transcribe is not installed.',
    todo: 'Reinstall Lumenquill.',
    retry: true,
  },
  canceled: {
    say: () => 'Transcription canceled.',
    retry: true,
  },
  interrupted: {
    say: () => 'Interrupted — start again.',
    todo: 'Lumenquill was quit while this file was being transcribed.',
    retry: true,
  },
};

export const PROBLEM_KINDS = Object.freeze(Object.keys(PROBLEMS));

// { sentence, todo, retry } for a failure of the file named `name`. Without a kind
// nothing is known but that it failed; the tool's text is under the details.
// outputDir: the folder the item was to be saved in, '' for next to its file.
export function explain(kind, name, outputDir = '') {
  if (kind === 'folder_not_writable' && outputDir) {
    return {
      sentence: t('problems.chosenFolder.say', { folder: shownName(outputDir) }),
      todo: t('problems.chosenFolder.todo'),
      retry: true,
    };
  }
  const p = PROBLEMS[kind];
  const n = shownName(name ?? '') || 'The file';
  if (p) return { sentence: p.say(n), todo: p.todo ?? '', retry: p.retry };
  return { sentence: `${n} could not be transcribed.`, todo: 'Show details says what the tools reported.', retry: true };
}

// The kind carried by a rejected call ({ message, kind }) or ''.
export function kindOf(e) {
  return e && typeof e === 'object' && typeof e.kind === 'string' ? e.kind : '';
}

export function messageOf(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e ?? '');
}

const OPERATION = /^[A-Z][A-Za-z]+:\s*/; // "StartTranscription: "
const EXEC = /^exec:\s*/i;
// "[mp3 @ 0x56514a1b5840] " and similar tags of ffmpeg's libraries.
const TOOL_TAG = /\[[^\]\n]* @ 0x[0-9a-f]+\]\s*/gi;
const ADDRESS = /\s*@?\s*0x[0-9a-f]{6,}/gi;
// Lower-case program prefixes the backend's text begins with.
const TOOL_PREFIX = /^(ffmpeg|ffprobe|whisper(-cli)?|transcription|stat|open|read|probe|exec)( failed)?:\s*/i;

// A backend text fit to show as it is: no operation's name, no "exec:", no memory
// addresses, no program prefix, and never "context canceled".
export function cleanText(message) {
  let t = String(message ?? '').trim();
  if (/^context canceled\b/i.test(t)) return 'Canceled.';
  for (let before = ''; before !== t; ) {
    before = t;
    t = t.replace(OPERATION, '').replace(EXEC, '').replace(TOOL_PREFIX, '').trim();
  }
  t = t.replace(TOOL_TAG, '').replace(ADDRESS, '').replace(/\bcontext canceled\b/gi, 'canceled');
  return t;
}

function firstLine(t) {
  const i = t.indexOf('\n');
  return (i < 0 ? t : t.slice(0, i)).trim();
}

// One line for a file that was not added: the sentence for its kind, else the
// backend's first line, cleaned.
export function rejectionLine(name, kind, message) {
  const n = shownName(name ?? '') || 'A file';
  if (PROBLEMS[kind]) {
    const { sentence, todo } = explain(kind, name);
    return todo ? `${sentence} ${todo}` : sentence;
  }
  const text = firstLine(cleanText(message));
  return text ? `${n} was not added: ${text}` : `${n} could not be read.`;
}
