// A stand-in for the shell's runtime as the bridge exposes it. Each bound
// method answers through a handler; handlers may return promises that the
// test settles itself, which is how the tests order replies against events.
export function fakeBridge(handlers = {}, platform = 'linux') {
  const listeners = new Map();
  let dropCallback = null;
  const calls = [];
  return {
    platform,
    calls,
    handlers,
    call(method, ...args) {
      calls.push([method, ...args]);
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
    emit(name, payload) {
      for (const fn of listeners.get(name) ?? []) fn(payload);
    },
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

export function mediaInfo(path, durationMs = 125000, sizeBytes = 2048) {
  return { path, name: path.split('/').pop(), sizeBytes, durationMs };
}

export const probeAll = (path) => mediaInfo(path);
