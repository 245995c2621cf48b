import { formatLocale, formatNumber, t } from './i18n/index.svelte.js';

// Rounding is half-up throughout. Sizes divide by powers of two, so the
// quotients below are exact doubles and no binary-fraction error can flip a half.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const roundHalfUp = (x) => Math.floor(x + 0.5);
const pad2 = (n) => String(n).padStart(2, '0');

// coarse: whole megabytes from 100 MB on, where a tenth is noise (download counts).
export function formatSize(bytes, { coarse = false } = {}) {
  if (!isNum(bytes) || bytes < 0) return '';
  if (bytes < KB) return t('size.bytes', { n: whole(bytes) });
  if (bytes < MB) return t('size.kb', { n: whole(roundHalfUp(bytes / KB)) });
  if (coarse && bytes >= 100 * MB && bytes < GB) return t('size.mb', { n: whole(roundHalfUp(bytes / MB)) });
  // The figure is rounded here, so Intl only writes it out with its decimal sign.
  if (bytes < GB) return t('size.mb', { n: fixed(roundHalfUp((bytes * 10) / MB) / 10, 1) });
  return t('size.gb', { n: fixed(roundHalfUp((bytes * 100) / GB) / 100, 2) });
}

const whole = (x) => formatNumber(x, { useGrouping: false });
const fixed = (x, digits) =>
  formatNumber(x, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });

// Whole seconds from milliseconds, halves up; integer form avoids ms/1000 error.
const roundSeconds = (ms) => Math.floor((ms + 500) / 1000);

// kind 'length' (a media file's): "" for none, "2 min 5 s", "1 h 30 min";
// kind 'elapsed' (a run's processing time): "0 s", "62 m 3 s".
export function formatDuration(ms, kind = 'length') {
  if (!isNum(ms) || (ms === 0 && kind === 'length')) return '';
  const s = roundSeconds(ms);
  if (s < 60) return t('duration.s', { s });
  const m = Math.floor(s / 60);
  if (kind === 'elapsed') return t('duration.elapsed', { m, s: s % 60 });
  if (m < 60) return s % 60 === 0 ? t('duration.min', { m }) : t('duration.minS', { m, s: s % 60 });
  return t('duration.hMin', { h: Math.floor(m / 60), m: m % 60 });
}

// Coarser the further away. By default in whole minutes ("less than a minute left");
// with seconds, under a minute in fives ("a few seconds left", "about 30 s left").
export function formatTimeLeft(ms, { seconds = false } = {}) {
  if (!isNum(ms) || ms < 0) return '';
  if (seconds && ms < 10000) return t('left.fewSeconds');
  if (seconds && ms < 60000) return t('left.seconds', { s: Math.ceil(ms / 5000) * 5 });
  const min = Math.round(ms / 60000);
  if (min < 1) return t('left.underMinute');
  if (min < 60) return t('left.minutes', { m: min });
  const h = Math.floor(min / 60);
  const m = min % 60;
  return m ? t('left.hoursMinutes', { h, m }) : t('left.hours', { h });
}

// A moment (milliseconds since 1970) as the reader's language writes a date and time.
export function formatDateTime(ms) {
  if (!isNum(ms)) return '';
  return new Intl.DateTimeFormat(formatLocale(), { dateStyle: 'medium', timeStyle: 'short' }).format(ms);
}

// Where a run ran, as the backend states it ("GPU: <device>" or "CPU, <n> threads"),
// in the reader's words; a form the page does not know is shown as it came.
export function ranOnText(ranOn) {
  if (typeof ranOn !== 'string') return '';
  const cpu = /^CPU, (\d+) threads?$/.exec(ranOn);
  if (cpu) return t('results.cpu', { count: Number(cpu[1]) });
  const gpu = /^GPU: (.+)$/.exec(ranOn);
  return gpu ? t('results.gpu', { device: gpu[1] }) : ranOn;
}

// Times stay in Western digits whatever the language: they read as a clock, left to right.
export function formatTimestamp(ms) {
  const s = isNum(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(sec)}` : `${pad2(m)}:${pad2(sec)}`;
}

// Whole percent of a 0..1 fraction, halves up, clamped to 0..100.
export function percentOf(fraction) {
  if (!isNum(fraction)) return 0;
  return Math.min(100, Math.max(0, roundHalfUp(fraction * 100)));
}

// A path or file name as the backend sends it, for showing: each byte that is not text
// arrives as U+F780..U+F7FF (U+F700 + the byte) and shows as U+FFFD, as in its other
// texts; a real character of that range arrives as its own three bytes so written.
// The value itself goes back to the backend unchanged.
const ESCAPED_RUN = /[\uF780-\uF7FF]+/g;
export function shownName(text) {
  if (typeof text !== 'string') return '';
  return text.replace(ESCAPED_RUN, (run) => {
    const b = Array.from(run, (c) => c.codePointAt(0) - 0xf700);
    let out = '';
    for (let i = 0; i < b.length; i++) {
      if (b[i] === 0xef && (b[i + 1] === 0x9e || b[i + 1] === 0x9f) && b[i + 2] >= 0x80 && b[i + 2] <= 0xbf) {
        out += String.fromCodePoint(0xf700 | ((b[i + 1] & 1) << 6) | 0x80 | (b[i + 2] & 0x3f));
        i += 2;
      } else {
        out += '\uFFFD';
      }
    }
    return out;
  });
}
