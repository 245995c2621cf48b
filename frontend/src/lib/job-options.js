// Rules for the advanced options that depend on each other.
import { MAX_LINE_CHARS, NO_TRANSLATE } from './contract.js';
import { t } from './i18n/index.svelte.js';

// The engine's rules, as the generated contract module carries them; it refuses the
// same combinations. Its English reason stays the backend's; the page says its own.
export function translateBlockedReason(model) {
  return Object.hasOwn(NO_TRANSLATE, model) ? t('settings.noTranslate', { model }) : '';
}

export { MAX_LINE_CHARS };

export const BROADCAST_LINE_CHARS = 42;

// Blank means the tool's default (0); otherwise a whole number of at least 1.
// Anything else is null, so the field can say so and Start can wait.
export function parseMaxLineChars(value) {
  if (value === null || value === undefined) return 0;
  const s = String(value).trim();
  if (s === '') return 0;
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= MAX_LINE_CHARS ? n : null;
}

// The tool's plain-text transcript starts every segment line with a blank.
export function copyableText(text) {
  if (typeof text !== 'string') return '';
  return text.replace(/^ /gm, '');
}
