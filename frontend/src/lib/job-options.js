// Rules for the advanced options that depend on each other.

// large-turbo was trained without the translate task and silently answers in the
// spoken language; the backend refuses the combination too.
export const NO_TRANSLATE_MODELS = Object.freeze(['large-turbo']);

export function translateBlockedReason(model) {
  return NO_TRANSLATE_MODELS.includes(model) ? `The ${model} model cannot translate; it answers in the spoken language.` : '';
}

export const BROADCAST_LINE_CHARS = 42;

// Blank means the tool's default (0); otherwise a whole number of at least 1.
// Anything else is null, so the field can say so and Start can wait.
export function parseMaxLineChars(value) {
  if (value === null || value === undefined) return 0;
  const s = String(value).trim();
  if (s === '') return 0;
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 1000 ? n : null;
}

// The tool's plain-text transcript starts every segment line with a blank.
export function copyableText(text) {
  if (typeof text !== 'string') return '';
  return text.replace(/^ /gm, '');
}
