// The spoken-language picker's options. The list itself (codes and English names)
// comes from the backend, which also checks every code a job is started with.

export const AUTO_DETECT = Object.freeze({ code: '', name: 'Auto-detect' });

// Case and accents do not matter when typing a name ("provencal" finds "Provençal").
function fold(s) {
  return s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export function sortedLanguages(languages) {
  if (!Array.isArray(languages)) return [];
  return languages
    .filter((l) => l && typeof l.code === 'string' && l.code !== '' && typeof l.name === 'string')
    .toSorted((a, b) => a.name.localeCompare(b.name, 'en'));
}

// "Auto-detect" first while it matches, then the names that contain the query, or
// whose code it begins.
export function languageOptions(sorted, query = '') {
  const q = fold(query.trim());
  if (!q) return [AUTO_DETECT, ...sorted];
  const hits = sorted.filter((l) => fold(l.name).includes(q) || l.code.toLowerCase().startsWith(q));
  return fold(AUTO_DETECT.name).includes(q) ? [AUTO_DETECT, ...hits] : hits;
}

export function languageName(sorted, code) {
  if (!code) return AUTO_DETECT.name;
  return sorted.find((l) => l.code === code)?.name ?? code;
}
