// Failures in plain words: the backend names the problem (its `kind`), the page says
// it in one sentence, with what to do where there is something. The backend's own
// text stays whole for "Show details".
import { shownName } from './format.js';
import { formatLocale, t } from './i18n/index.svelte.js';

// Each kind's sentence is the message `problem.<kind>`, what to do `problem.<kind>.todo`
// where there is something. retry: whether running the same file again can turn out
// differently.
const PROBLEMS = {
  not_media: { retry: false },
  no_sound: { retry: false },
  damaged: { todo: true, retry: false },
  codec: { todo: true, retry: false },
  unreadable: { todo: true, retry: true },
  permission_denied: { todo: true, retry: true },
  folder_not_writable: { todo: true, retry: true },
  disk_full: { todo: true, retry: true },
  out_of_memory: { todo: true, retry: true },
  model_damaged: { todo: true, retry: true },
  unknown_language: { todo: true, retry: true },
  tool_missing: { todo: true, retry: true },
  canceled: { retry: true },
  interrupted: { todo: true, retry: true },
};

export const PROBLEM_KINDS = Object.freeze(Object.keys(PROBLEMS));

// { sentence, todo, retry } for a failure of the file named `name`. Without a kind
// nothing is known but that it failed; the tool's text is under the details.
// outputDir: the folder the item was to be saved in, '' for next to its file.
export function explain(kind, name, outputDir = '') {
  if (kind === 'folder_not_writable' && outputDir) {
    return {
      sentence: t('problem.chosenFolder', { folder: shownName(outputDir) }),
      todo: t('problem.chosenFolder.todo'),
      retry: true,
    };
  }
  const found = Object.hasOwn(PROBLEMS, kind ?? '') ? kind : 'other';
  const p = PROBLEMS[found] ?? { todo: true, retry: true };
  const args = { name: shownName(name ?? '') || t('problem.theFile') };
  return { sentence: t(`problem.${found}`, args), todo: p.todo ? t(`problem.${found}.todo`) : '', retry: p.retry };
}

// The banner's text for a failed call: the sentence for its kind in the reader's
// language, else the backend's own text, cleaned.
export function bannerText(e) {
  const kind = kindOf(e);
  if (!Object.hasOwn(PROBLEMS, kind)) return cleanText(messageOf(e));
  const { sentence, todo } = explain(kind, '');
  return todo ? `${sentence} ${todo}` : sentence;
}

// Why a save wrote nothing: files changed outside since this program wrote them are
// named in the reader's language; another refusal keeps the backend's sentence.
export function refusalText(outcome) {
  const changed = Array.isArray(outcome?.changed) ? outcome.changed.map((p) => shownName(p.slice(p.lastIndexOf('/') + 1))) : [];
  if (outcome?.problem === 'changed_on_disk' && changed.length > 0) {
    const files = new Intl.ListFormat(formatLocale(), { type: 'conjunction' }).format(changed);
    return t('problem.changed_on_disk', { files, count: changed.length });
  }
  return outcome?.message || t('problem.notRewritten');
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
  let text = String(message ?? '').trim();
  if (/^context canceled\b/i.test(text)) return t('problem.canceledShort');
  for (let before = ''; before !== text; ) {
    before = text;
    text = text.replace(OPERATION, '').replace(EXEC, '').replace(TOOL_PREFIX, '').trim();
  }
  text = text.replace(TOOL_TAG, '').replace(ADDRESS, '').replace(/\bcontext canceled\b/gi, 'canceled');
  return text;
}

function firstLine(t) {
  const i = t.indexOf('\n');
  return (i < 0 ? t : t.slice(0, i)).trim();
}

// One line for a file that was not added: the sentence for its kind, else the
// backend's first line, cleaned.
export function rejectionLine(name, kind, message) {
  const n = shownName(name ?? '') || t('problem.aFile');
  if (Object.hasOwn(PROBLEMS, kind ?? '')) {
    const { sentence, todo } = explain(kind, name);
    return todo ? `${sentence} ${todo}` : sentence;
  }
  const text = firstLine(cleanText(message));
  return text ? t('problem.notAdded', { name: n, reason: text }) : t('problem.notRead', { name: n });
}
