import { describe, it, expect, afterEach } from 'vitest';
import { t, setLocale, bestLocale, i18n } from '../src/lib/i18n/index.svelte.js';

afterEach(() => setLocale('en'));

describe('messages', () => {
  it.each([
    [0, '0 files'],
    [1, '1 file'],
    [2, '2 files'],
    [1234, '1,234 files'],
  ])('plural of %i in English', (count, text) => {
    expect(t('common.files', { count })).toBe(text);
  });

  it('names an unknown id rather than throwing', () => {
    expect(t('no.such.message')).toBe('no.such.message');
  });
});

describe('locale choice', () => {
  it.each([
    ['C', 'en'],
    ['', 'en'],
    [null, 'en'],
    ['en_GB.UTF-8@euro', 'en'],
  ])('%s → %s', (wanted, locale) => {
    expect(bestLocale(wanted)).toBe(locale);
  });

  it('sets the document language and direction', () => {
    setLocale('en_US.UTF-8');
    expect(i18n.locale).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(document.documentElement.dir).toBe('ltr');
  });
});
