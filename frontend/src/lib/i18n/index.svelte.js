// The page's texts, by id, in the reader's language. Messages are ICU
// MessageFormat (arguments, plural, select) read by intl-messageformat, so plural
// rules and number forms come from the browser's Intl data for the locale.
import { IntlMessageFormat } from 'intl-messageformat';
import en from './en.json';

// Every catalogue the page ships, by BCP 47 tag. English is the reference: a
// message missing elsewhere falls back to it.
const catalogues = { en };

const rtl = new Set(['ar', 'he', 'fa', 'ur']);

export const i18n = $state({ locale: 'en', dir: 'ltr' });

const compiled = new Map();

function compile(locale, id) {
  const key = `${locale}\u0000${id}`;
  let format = compiled.get(key);
  if (format) return format;
  const source = catalogues[locale]?.[id] ?? en[id];
  if (source === undefined) return null;
  format = new IntlMessageFormat(source, locale, undefined, { ignoreTag: true });
  compiled.set(key, format);
  return format;
}

/**
 * The message `id` in the current language, its arguments filled in.
 * @param {string} id
 * @param {Record<string, unknown>} [args]
 * @returns {string}
 */
export function t(id, args) {
  const format = compile(i18n.locale, id);
  if (!format) {
    console.warn(`no message "${id}"`);
    return id;
  }
  return String(format.format(/** @type {any} */ (args)));
}

/**
 * The shipped catalogue that best serves a desktop or BCP 47 locale name:
 * "de_DE.UTF-8" → "de", "pt_BR" → "pt-BR", "pt" → "pt-BR" when only that ships.
 * @param {string | null | undefined} wanted
 * @returns {string}
 */
export function bestLocale(wanted) {
  if (!wanted) return 'en';
  const tag = wanted.split(/[.@]/)[0].replace('_', '-');
  if (tag === 'C' || tag === 'POSIX') return 'en';
  const shipped = Object.keys(catalogues);
  const exact = shipped.find((l) => l.toLowerCase() === tag.toLowerCase());
  if (exact) return exact;
  const base = tag.split('-')[0].toLowerCase();
  return shipped.find((l) => l.split('-')[0].toLowerCase() === base) ?? 'en';
}

/** @param {string | null | undefined} wanted */
export function setLocale(wanted) {
  const locale = bestLocale(wanted);
  i18n.locale = locale;
  i18n.dir = rtl.has(locale.split('-')[0]) ? 'rtl' : 'ltr';
  if (typeof document !== 'undefined') {
    document.documentElement.lang = locale;
    document.documentElement.dir = i18n.dir;
  }
}

export const shippedLocales = () => Object.keys(catalogues);
export const catalogue = (locale) => catalogues[locale];
