import { describe, it, expect, afterEach } from 'vitest';
import { t, setLocale, bestLocale, i18n, PSEUDO, endonym } from '../src/lib/i18n/index.svelte.js';
import { pseudoMessage } from '../src/lib/i18n/pseudo.js';
import { formatDateTime, formatDuration, formatSize, formatTimeLeft, ranOnText } from '../src/lib/format.js';
import { bannerText, explain, refusalText } from '../src/lib/problems.js';
import { acceptedTypesText } from '../src/lib/views.js';

afterEach(() => setLocale('en'));

describe('locale choice', () => {
  it.each([
    ['C', 'en'],
    ['', 'en'],
    [null, 'en'],
    ['en_GB.UTF-8@euro', 'en'],
    ['de_DE.UTF-8', 'de'],
    ['de_AT', 'de'],
    ['pt_BR.UTF-8', 'pt-BR'],
    ['pt_PT', 'pt-BR'],
    ['ja_JP.eucJP', 'ja'],
    ['ar_EG.UTF-8', 'ar'],
    ['sv_SE.UTF-8', 'en'],
    // The desktop's list, most wanted first: the first one with a catalogue wins.
    [['sv_SE', 'fr_CA', 'de'], 'fr'],
    [['nb', 'C'], 'en'],
    [[], 'en'],
    ['en_XA', PSEUDO],
  ])('%j → %s', (wanted, locale) => {
    expect(bestLocale(wanted)).toBe(locale);
  });

  it.each([
    ['en_US.UTF-8', 'en', 'ltr'],
    ['ar_SA.UTF-8', 'ar', 'rtl'],
  ])('%s sets the document language and direction', (wanted, lang, dir) => {
    setLocale(wanted);
    expect(i18n.locale).toBe(lang);
    expect(document.documentElement.lang).toBe(lang);
    expect(document.documentElement.dir).toBe(dir);
  });

  it('names each language in itself', () => {
    expect(['de', 'ja', 'ar', 'pt-BR'].map(endonym)).toEqual(['Deutsch', '日本語', 'العربية', 'Português (Brasil)']);
  });

  it('names an unknown id rather than throwing', () => {
    expect(t('no.such.message')).toBe('no.such.message');
  });
});

// "n files transcribed", the desktop notification, for the counts where languages differ.
const COUNTS = [0, 1, 2, 5, 11, 21, 100];
describe.each([
  ['en', ['0 files transcribed', '1 file transcribed', '2 files transcribed', '5 files transcribed', '11 files transcribed', '21 files transcribed', '100 files transcribed']],
  ['de', ['0 Dateien transkribiert', '1 Datei transkribiert', '2 Dateien transkribiert', '5 Dateien transkribiert', '11 Dateien transkribiert', '21 Dateien transkribiert', '100 Dateien transkribiert']],
  ['fr', ['0 fichier transcrit', '1 fichier transcrit', '2 fichiers transcrits', '5 fichiers transcrits', '11 fichiers transcrits', '21 fichiers transcrits', '100 fichiers transcrits']],
  ['es', ['0 archivos transcritos', '1 archivo transcrito', '2 archivos transcritos', '5 archivos transcritos', '11 archivos transcritos', '21 archivos transcritos', '100 archivos transcritos']],
  ['pt-BR', ['0 arquivo transcrito', '1 arquivo transcrito', '2 arquivos transcritos', '5 arquivos transcritos', '11 arquivos transcritos', '21 arquivos transcritos', '100 arquivos transcritos']],
  ['ja', COUNTS.map((n) => `${n} 件のファイルを文字起こししました`)],
  ['ar', ['لم يُفرَّغ أي ملف', 'تم تفريغ ملف واحد', 'تم تفريغ ملفين', 'تم تفريغ 5 ملفات', 'تم تفريغ 11 ملفًا', 'تم تفريغ 21 ملفًا', 'تم تفريغ 100 ملف']],
])('plurals in %s', (locale, texts) => {
  it.each(COUNTS.map((n, i) => [n, texts[i]]))('%i → %s', (count, text) => {
    setLocale(locale);
    expect(t('notify.done', { count })).toBe(text);
  });
});

describe('numbers, sizes, durations and dates follow the language', () => {
  const MB = 1024 * 1024;
  it.each([
    ['en', '1.5 MB', '2 min 5 s', 'about 1 h 30 min left', 'CPU, 8 threads'],
    ['de', '1,5 MB', '2 min 5 s', 'noch etwa 1 h 30 min', 'CPU, 8 Threads'],
    ['fr', '1,5 Mo', '2 min 5 s', 'encore environ 1 h 30 min', 'CPU, 8 threads'],
    ['ja', '1.5 MB', '2 分 5 秒', '残り約 1 時間 30 分', 'CPU、8 スレッド'],
    // Western digits in Arabic, as its times and file names keep them.
    ['ar', '1.5 م.ب', '2 د 5 ث', 'بقي نحو 1 س 30 د', 'المعالج (CPU)، 8 خيوط'],
  ])('%s', (locale, size, duration, left, ranOn) => {
    setLocale(locale);
    expect(formatSize(1.5 * MB)).toBe(size);
    expect(formatDuration(125000)).toBe(duration);
    expect(formatTimeLeft(90 * 60000)).toBe(left);
    expect(ranOnText('CPU, 8 threads')).toBe(ranOn);
  });

  it('writes the date as the language does, not in one fixed form', () => {
    const when = Date.UTC(2026, 2, 7, 15, 4);
    const shown = (locale) => (setLocale(locale), formatDateTime(when));
    expect(shown('en')).toMatch(/Mar 7, 2026/);
    expect(shown('de')).toMatch(/07\.03\.2026/);
    expect(shown('ja')).toMatch(/2026\/03\/07/);
    expect(formatDateTime(undefined)).toBe('');
  });

  it('lists file types with the language\'s own "and"', () => {
    setLocale('de');
    expect(acceptedTypesText(['mp3', 'wav', 'm4a'])).toBe('MP3, WAV und M4A; andere Dateien werden ebenfalls versucht');
  });

  it('a ran-on form the page does not know is shown as it came', () => {
    setLocale('de');
    expect(ranOnText('GPU: Radeon 780M')).toBe('GPU: Radeon 780M');
    expect(ranOnText('somewhere else')).toBe('somewhere else');
  });
});

describe('problems in the reader\'s language', () => {
  it.each([
    ['de', 'no_sound', 'a.mp3 hat keine Tonspur, es gibt also nichts zu transkribieren.'],
    ['ja', 'disk_full', 'ディスクがいっぱいです。'],
    ['ar', 'not_media', 'a.mp3 ليس ملف صوت أو فيديو يمكن قراءته.'],
    ['fr', 'no_such_kind', 'a.mp3 n’a pas pu être transcrit.'],
  ])('%s: %s', (locale, kind, sentence) => {
    setLocale(locale);
    expect(explain(kind, 'a.mp3').sentence).toBe(sentence);
  });
});

describe("a failed call's banner and a refused save", () => {
  it.each([
    // A kind the page knows is said in the reader's words; the backend's text otherwise.
    [{ message: 'SaveSettings: write /c/session.json: no space left on device', kind: 'disk_full' }, 'Der Datenträger ist voll. Geben Sie Speicherplatz frei und versuchen Sie es dann erneut.'],
    [{ message: 'StartTranscription: exec: whisper-cli failed: boom', kind: 'something_new' }, 'boom'],
    ['context canceled', 'Abgebrochen.'],
  ])('%j', (error, text) => {
    setLocale('de');
    expect(bannerText(error)).toBe(text);
  });

  it('names the files changed outside, in the language of the page', () => {
    setLocale('de');
    expect(refusalText({ saved: false, problem: 'changed_on_disk', changed: ['/m/a.txt', '/m/a.srt'], message: 'x' })).toMatch(
      /^Nichts wurde gespeichert: a\.txt und a\.srt wurden außerhalb/,
    );
    expect(refusalText({ saved: false, problem: 'other', message: 'the backend says why' })).toBe('the backend says why');
  });
});

describe('pseudo-locale', () => {
  it('accents and lengthens text, keeping arguments and plurals working', () => {
    setLocale(PSEUDO);
    const text = t('list.remove', { name: 'talk.mp3' });
    expect(text).toMatch(/^\[Ŕéɱóṽé talk\.mp3( ~~~~)+\]$/);
    expect(text.length).toBeGreaterThanOrEqual(Math.ceil('Remove talk.mp3'.length * 1.3));
    expect(t('notify.done', { count: 1 })).toMatch(/^\[1 ƒíĺé ţŕáñšçŕíƀéð( ~~~~)+\]$/);
    expect(t('notify.done', { count: 3 })).toMatch(/^\[3 ƒíĺéš ţŕáñšçŕíƀéð( ~~~~)+\]$/);
  });

  it("keeps an English apostrophe a letter, not ICU's quote", () => {
    setLocale(PSEUDO);
    expect(t('settings.maxLineCharsHint', { broadcast: 42 })).toContain('ţóóĺ\'š ðéƒáúĺţ; 42 íš');
    expect(pseudoMessage('{n, select, a {x} other {y}}')).toMatch(/^\[\{n, ?select, ?a ?\{ẋ\} ?other ?\{ý\}\}( ~~~~)*\]$/);
  });
});
