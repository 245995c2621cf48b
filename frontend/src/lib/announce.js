// What the polite live region says when a file moves to another step or ends.
import { shownName } from './format.js';
import { stepOf } from './views.js';

const STEP_WORDS = ['preparing audio', 'transcribing', 'saving the transcript'];
const END_WORDS = { done: 'transcribed', error: 'failed', canceled: 'canceled' };

// The state of an item that is worth announcing, or '' for one that is not.
export function announceKey(item) {
  if (item.status === 'running') return `step:${stepOf(item.stage)}`;
  return END_WORDS[item.status] ? item.status : '';
}

export function announcement(name, key) {
  if (key.startsWith('step:')) return `${name}: ${STEP_WORDS[Number(key.slice(5))]}`;
  return `${name} ${END_WORDS[key]}`;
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
