// The page's texts, by id, in the reader's language. Messages are ICU
// MessageFormat (arguments, plural, select) read by intl-messageformat, so plural
// rules and number forms come from the browser's Intl data for the locale.
import { IntlMessageFormat } from 'intl-messageformat';
import en from './en.json';
import de from './de.json';
import fr from './fr.json';
import es from './es.json';
import ptBR from './pt-BR.json';
import ja from './ja.json';
import ar from './ar.json';
import { pseudoCatalogue } from './pseudo.js';

// Every catalogue the page ships, by BCP 47 tag, in the picker's order. English is
// the reference: a message missing elsewhere falls back to it.
const catalogues = { en, de, fr, es, 'pt-BR': ptBR, ja, ar };
// Accented and longer English, to see clipping and untranslated text; never offered.
export const PSEUDO = 'en-XA';
let pseudo = null;

const rtl = new Set(['ar', 'he', 'fa', 'ur']);

export const i18n = $state({ locale: 'en', dir: 'ltr' });

// Arabic text keeps Western digits, as its times and file names do, so a line never
// mixes two sets of figures.
const FORMAT_LOCALE = { ar: 'ar-u-nu-latn' };

/** The locale Intl formats numbers, dates and lists for. */
export const formatLocale = () => FORMAT_LOCALE[i18n.locale] ?? (i18n.locale === PSEUDO ? 'en' : i18n.locale);

function messagesOf(locale) {
  if (locale === PSEUDO) return (pseudo ??= pseudoCatalogue(en));
  return catalogues[locale];
}

const compiled = new Map();

// Each message would otherwise ask Intl which locale it supports and build number and
// plural formatters of its own; the answers depend only on the locale and options, so
// all messages share them, and the first view of a screen does not pay for them again.
const supported = new Map();
const resolveLocale = IntlMessageFormat.resolveLocale;
IntlMessageFormat.resolveLocale = (locales) => {
  const key = String(locales);
  if (!supported.has(key)) supported.set(key, resolveLocale(locales));
  return supported.get(key);
};
function shared(make) {
  const made = new Map();
  return (...args) => {
    const key = JSON.stringify(args);
    let f = made.get(key);
    if (!f) made.set(key, (f = make(...args)));
    return f;
  };
}
const formatters = {
  getNumberFormat: shared((...a) => new Intl.NumberFormat(...a)),
  getDateTimeFormat: shared((...a) => new Intl.DateTimeFormat(...a)),
  getPluralRules: shared((...a) => new Intl.PluralRules(...a)),
};

function compile(locale, id) {
  const key = `${locale}\u0000${id}`;
  let format = compiled.get(key);
  if (format) return format;
  const source = messagesOf(locale)?.[id] ?? en[id];
  if (source === undefined) return null;
  format = new IntlMessageFormat(source, FORMAT_LOCALE[locale] ?? (locale === PSEUDO ? 'en' : locale), undefined, {
    ignoreTag: true,
    formatters,
  });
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

const SLOT = '\uE000';

/**
 * The message around one of its arguments, for a view that styles that argument on
 * its own (a file name in bold, a folder in monospace): [before, after].
 * @param {string} id
 * @param {string} slot
 * @param {Record<string, unknown>} [args]
 * @returns {[string, string]}
 */
export function tAround(id, slot, args = {}) {
  const text = t(id, { ...args, [slot]: SLOT });
  const at = text.indexOf(SLOT);
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + SLOT.length)];
}

/**
 * A number in the current language's figures and separators.
 * @param {number} n
 * @param {Intl.NumberFormatOptions} [options]
 */
export function formatNumber(n, options) {
  return new Intl.NumberFormat(formatLocale(), options).format(n);
}

// A shipped catalogue for one name, or null.
function match(tag) {
  if (tag === PSEUDO.toLowerCase()) return PSEUDO;
  const shipped = Object.keys(catalogues);
  const exact = shipped.find((l) => l.toLowerCase() === tag);
  if (exact) return exact;
  const base = tag.split('-')[0];
  return shipped.find((l) => l.split('-')[0].toLowerCase() === base) ?? null;
}

/**
 * The shipped catalogue that best serves a desktop or BCP 47 locale name, or the
 * first of a list that any serves: "de_DE.UTF-8" → "de", "pt_BR" → "pt-BR", "pt" →
 * "pt-BR" when only that ships; none of them → "en".
 * @param {string | string[] | null | undefined} wanted
 * @returns {string}
 */
export function bestLocale(wanted) {
  const names = Array.isArray(wanted) ? wanted : [wanted];
  for (const name of names) {
    if (typeof name !== 'string' || !name) continue;
    const tag = name.split(/[.@]/)[0].replaceAll('_', '-').toLowerCase();
    if (tag === 'c' || tag === 'posix') return 'en';
    const found = match(tag);
    if (found) return found;
  }
  return 'en';
}

/** @param {string | string[] | null | undefined} wanted */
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
export const catalogue = (locale) => messagesOf(locale);

/**
 * A language's own name for itself, for the interface-language picker ("Deutsch",
 * "日本語"), so a reader finds theirs whatever language the page is in.
 * @param {string} locale
 */
export function endonym(locale) {
  const name = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' }).of(locale);
  return name ? name.charAt(0).toLocaleUpperCase(locale) + name.slice(1) : locale;
}
