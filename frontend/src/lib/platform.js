// User-visible words that name the host system. Only macOS gets "Mac"/"Finder".
import { t } from './i18n/index.svelte.js';

export function platformWords(platform) {
  const device = platform === 'darwin' ? 'mac' : 'other';
  return {
    get staysLocal() {
      return t('platform.staysLocal', { device });
    },
    get keepUsing() {
      return t('platform.keepUsing', { device });
    },
    get reveal() {
      return t('platform.reveal', { device });
    },
  };
}
