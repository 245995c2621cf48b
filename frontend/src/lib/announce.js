// What the polite live region says when a file moves to another step or ends.
import { shownName } from './format.js';
import { t } from './i18n/index.svelte.js';
import { stepOf } from './views.js';

const STEPS = ['prepare', 'transcribe', 'save'];
const ENDS = new Set(['done', 'error', 'canceled']);

// The state of an item that is worth announcing, or '' for one that is not.
export function announceKey(item) {
  if (item.status === 'running') return `step:${stepOf(item.stage)}`;
  return ENDS.has(item.status) ? item.status : '';
}

export function announcement(name, key) {
  if (key.startsWith('step:')) return t('announce.step', { name, step: STEPS[Number(key.slice(5))] });
  return t('announce.end', { name, status: key });
}

// Lines for the items whose announced state changed since the last call;
// `seen` remembers each item's last state. An item seen for the first time
// (added, or restored from an earlier session) is not announced.
export function announcements(jobs, seen) {
  const lines = [];
  for (const item of jobs) {
    const key = announceKey(item);
    const before = seen.get(item.id);
    seen.set(item.id, key);
    if (before !== undefined && key !== '' && key !== before) lines.push(announcement(shownName(item.name), key));
  }
  return lines;
}
