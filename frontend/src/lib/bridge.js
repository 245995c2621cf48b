// The one place that knows the shell's injected runtime (window.lumenquill).
// Everything else talks to the backend through the object returned here, so
// tests can hand the store a fake with the same members.

import { t } from './i18n/index.svelte.js';

const noRuntime = () => t('problem.noBackend');

/** @typedef {import('./contract.js').Methods} Methods */
/** @typedef {import('./contract.js').Events} Events */
/**
 * Calls and events as the contract types them; a name or field it does not list is
 * an error for the page's type check.
 * @typedef {object} Bridge
 * @property {string} platform
 * @property {<M extends keyof Methods>(method: M, ...args: Methods[M]['args']) => Promise<Methods[M]['result']>} call
 * @property {<E extends keyof Events>(name: E, listener: (payload: Events[E]) => void) => void} on
 * @property {(callback: (x: number, y: number, paths: string[]) => void) => void} onFileDrop
 * @property {(handle: string) => string} [mediaURL]
 */

/** @returns {Bridge} */
export function createBridge(runtime = /** @type {any} */ (globalThis.window)?.lumenquill) {
  if (!runtime || typeof runtime.call !== 'function') {
    return {
      platform: '',
      call: () => Promise.reject(noRuntime()),
      on() {},
      onFileDrop() {},
      mediaURL: () => '',
    };
  }
  const mediaBase = typeof runtime.mediaBase === 'string' ? runtime.mediaBase : '';
  return {
    platform: typeof runtime.platform === 'string' ? runtime.platform : '',
    call(method, ...args) {
      try {
        return Promise.resolve(runtime.call(method, ...args)).catch((e) => Promise.reject(messageOf(e)));
      } catch (e) {
        return Promise.reject(messageOf(e));
      }
    },
    on(name, listener) {
      runtime.on?.(name, listener);
    },
    onFileDrop(callback) {
      runtime.onFileDrop?.(callback);
    },
    // Where the shell serves the media file a handle names; '' when it serves none.
    mediaURL(handle) {
      return mediaBase && handle ? mediaBase + encodeURIComponent(handle) : '';
    },
  };
}

// A rejection that names its problem (lq's problem names, such as "not_media"); it
// reads as its message wherever text is wanted.
export class CallError {
  constructor(message, kind) {
    this.message = message;
    this.kind = kind;
  }
  toString() {
    return this.message;
  }
}

// The shell rejects with a plain string, or { message, kind } when the backend named
// the problem; keep those forms even if something lower down throws an Error, so the
// banner never shows "[object Object]".
function messageOf(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') {
    return typeof e.kind === 'string' && e.kind ? new CallError(e.message, e.kind) : e.message;
  }
  return String(e);
}
