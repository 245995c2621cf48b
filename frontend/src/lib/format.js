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
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${roundHalfUp(bytes / KB)} KB`;
  if (coarse && bytes >= 100 * MB && bytes < GB) return `${roundHalfUp(bytes / MB)} MB`;
  if (bytes < GB) {
    const tenths = roundHalfUp((bytes * 10) / MB);
    return `${Math.floor(tenths / 10)}.${tenths % 10} MB`;
  }
  const hundredths = roundHalfUp((bytes * 100) / GB);
  return `${Math.floor(hundredths / 100)}.${pad2(hundredths % 100)} GB`;
}

// Whole seconds from milliseconds, halves up; integer form avoids ms/1000 error.
const roundSeconds = (ms) => Math.floor((ms + 500) / 1000);

// kind 'length' (a media file's): "" for none, "2 min 5 s", "1 h 30 min";
// kind 'elapsed' (a run's processing time): "0 s", "62 m 3 s".
export function formatDuration(ms, kind = 'length') {
  if (!isNum(ms) || (ms === 0 && kind === 'length')) return '';
  const s = roundSeconds(ms);
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (kind === 'elapsed') return `${m} m ${s % 60} s`;
  if (m < 60) return s % 60 === 0 ? `${m} min` : `${m} min ${s % 60} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}

// Coarser the further away. By default in whole minutes ("less than a minute left");
// with seconds, under a minute in fives ("a few seconds left", "about 30 s left").
export function formatTimeLeft(ms, { seconds = false } = {}) {
  if (!isNum(ms) || ms < 0) return '';
  if (seconds && ms < 10000) return 'a few seconds left';
  if (seconds && ms < 60000) return `about ${Math.ceil(ms / 5000) * 5} s left`;
  const min = Math.round(ms / 60000);
  if (min < 1) return 'less than a minute left';
  if (min < 60) return `about ${min} min left`;
  const h = Math.floor(min / 60);
  const m = min % 60;
  return m ? `about ${h} h ${m} min left` : `about ${h} h left`;
}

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
