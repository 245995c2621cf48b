// The spoken-language picker's options. The list itself (codes and English names)
// comes from the backend, which also checks every code a job is started with; the
// names shown are the interface language's, from Intl, where it knows the code.
import { formatLocale, t } from './i18n/index.svelte.js';

export const autoDetect = () => ({ code: '', name: t('language.auto') });

// The recogniser's older codes for languages Intl knows by another.
const INTL_CODE = { jw: 'jv' };

// Case and accents do not matter when typing a name ("provencal" finds "Provençal").
function fold(s) {
  return s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

function shownNames(locale) {
  let names;
  try {
    names = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' });
  } catch {
    return () => undefined;
  }
  return (code) => {
    let name;
    try {
      name = names.of(INTL_CODE[code] ?? code);
    } catch {
      return undefined;
    }
    // A list entry starts with a capital even where running text writes none ("allemand").
    return name ? name.charAt(0).toLocaleUpperCase(locale) + name.slice(1) : undefined;
  };
}

// {code, name, english}: name in the interface language, sorted as that language sorts.
export function sortedLanguages(languages, locale = formatLocale()) {
  if (!Array.isArray(languages)) return [];
  const nameOf = shownNames(locale);
  return languages
    .filter((l) => l && typeof l.code === 'string' && l.code !== '' && typeof l.name === 'string')
    .map((l) => ({ code: l.code, name: nameOf(l.code) ?? l.name, english: l.name }))
    .toSorted((a, b) => a.name.localeCompare(b.name, locale));
}

// "Auto-detect" first while it matches, then the names that contain the query (in
// the interface language or in English), or whose code it begins.
export function languageOptions(sorted, query = '') {
  const auto = autoDetect();
  const q = fold(query.trim());
  if (!q) return [auto, ...sorted];
  const hits = sorted.filter(
    (l) => fold(l.name).includes(q) || fold(l.english ?? '').includes(q) || l.code.toLowerCase().startsWith(q),
  );
  return fold(auto.name).includes(q) ? [auto, ...hits] : hits;
}

export function languageName(sorted, code) {
  if (!code) return autoDetect().name;
  return sorted.find((l) => l.code === code)?.name ?? code;
}
