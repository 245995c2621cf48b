// A stand-in for the shell's runtime as the bridge exposes it. Each bound
// method answers through a handler; handlers may return promises that the
// test settles itself, which is how the tests order replies against events.
import { fireEvent } from '@testing-library/svelte';

export function fakeBridge(handlers = {}, platform = 'linux') {
  const listeners = new Map();
  let dropCallback = null;
  const calls = [];
  let batches = 0;
  const emit = (name, payload) => {
    for (const fn of listeners.get(name) ?? []) fn(payload);
  };
  // ProbeMediaFiles as the backend answers it, unless a test gives its own: the batch
  // id at once, then each file read through the ProbeMedia handler (recorded as a
  // ProbeMedia call) and reported in order, then the end of the batch.
  const probeFiles = (paths) => {
    const batch = `batch-${++batches}`;
    (async () => {
      await new Promise((r) => setTimeout(r, 0));
      for (const path of paths) {
        calls.push(['ProbeMedia', path]);
        try {
          const info = await handlers.ProbeMedia(path);
          emit('media:probed', { batch, path, info });
        } catch (e) {
          const name = path.split('/').pop();
          emit('media:probed', { batch, path, name, error: e?.message ?? String(e), ...(e?.kind ? { kind: e.kind } : {}) });
        }
      }
      emit('media:done', { batch });
    })();
    return Promise.resolve(batch);
  };
  return {
    platform,
    calls,
    handlers,
    call(method, ...args) {
      calls.push([method, ...args]);
      if (method === 'ProbeMediaFiles' && !handlers.ProbeMediaFiles && handlers.ProbeMedia) return probeFiles(args[0]);
      const h = handlers[method];
      if (!h) return Promise.resolve(undefined);
      try {
        return Promise.resolve(h(...args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    onFileDrop(cb) {
      dropCallback = cb;
    },
    emit,
    drop(paths) {
      dropCallback(10, 20, paths);
    },
    callsOf(method) {
      return calls.filter((c) => c[0] === method).map((c) => c.slice(1));
    },
    subscribed: () => [...listeners.keys()],
  };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback run.
export const settle = () => new Promise((r) => setTimeout(r, 0));

// Waits until check() holds (files join the list a frame after they are read).
export async function until(check, what = 'condition', timeoutMs = 2000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// The details pane is built a frame after the list first shows.
export const paneShown = () =>
  until(() => document.querySelector('section[aria-label="Details"] > *'), 'the details pane');

// Opens the settings panel's "Advanced options", whose fields are built when first opened.
export async function openAdvanced() {
  await until(() => document.querySelector('[data-advanced] summary'), 'the advanced options');
  const summary = document.querySelector('[data-advanced] summary');
  await fireEvent.click(summary);
  return summary.parentElement;
}

export function mediaInfo(path, durationMs = 125000, sizeBytes = 2048) {
  return { path, name: path.split('/').pop(), sizeBytes, durationMs };
}

export const probeAll = (path) => mediaInfo(path);
