// 1,000 files handed over at once to the whole page, with a stand-in backend that reads
// them as the backend does: in SLOTS slots (the processors), up to RUN_FILES files to a
// tool run, each run taking PROBE_MS to start and FILE_MS a file, its files reported
// together when it ends; once with one slot and one file a run, the files read one
// after another, as the baseline.
// bench/run.js reads window.__batch.
//
// Figures and how they were taken: README.md.
import '../src/app.css';
import { flushSync, mount, unmount, tick } from 'svelte';
import App from '../src/App.svelte';
import { createStore } from '../src/lib/store.svelte.js';

const FILES = 1000;
const PROBE_MS = 20;
const FILE_MS = 1;
const SLOTS = 15;
const RUN_FILES = 16;
// Files listed by the time the empty view has become the list and the settings pane.
const SETTLED = 50;

function fakeBackend(slots, runFiles) {
  const listeners = new Map();
  let batches = 0;
  const emit = (name, p) => (listeners.get(name) ?? []).forEach((fn) => fn(p));
  const answers = {
    ModelCatalog: () => [{ name: 'base', sizeBytes: 147951465, installed: true }],
    LoadSession: () => ({ settings: null, jobs: [] }),
    Languages: () => [],
    MediaExtensions: () => ['mp3'],
    ModelFolder: () => '/models',
    ProbeMediaFiles: (paths) => {
      const batch = `b${++batches}`;
      let next = 0;
      const worker = () => {
        if (next >= paths.length) return;
        const n = Math.min(runFiles, Math.max(1, Math.ceil((paths.length - next) / slots)));
        const run = paths.slice(next, next + n);
        next += run.length;
        setTimeout(() => {
          for (const path of run)
            emit('media:probed', { batch, path, info: { path, name: path.slice(3), sizeBytes: 1000, durationMs: 60000 } });
          if (next >= paths.length && --running === 0) emit('media:done', { batch });
          worker();
        }, PROBE_MS + FILE_MS * run.length);
      };
      let running = Math.min(slots, paths.length);
      for (let i = 0; i < running; i++) worker();
      return batch;
    },
  };
  return {
    platform: 'linux',
    call: (m, ...args) => Promise.resolve(answers[m] ? answers[m](...args) : null),
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    onFileDrop() {},
  };
}

async function run(slots, runFiles) {
  const target = document.getElementById('app');
  const store = createStore(fakeBackend(slots, runFiles));
  const view = mount(App, { target, props: { store } });
  store.start(window);
  await new Promise((r) => setTimeout(r, 100));
  flushSync();

  // Frame lengths while the files arrive: the gaps between animation frames.
  // Frame lengths while the files arrive: the gaps between animation frames, and the
  // tasks the browser itself counts as long (over 50 ms).
  const gaps = [];
  // How many files were listed when each frame ended.
  const listedAt = [];
  let last = 0;
  let watching = true;
  const frame = (t) => {
    if (last) {
      gaps.push(t - last);
      listedAt.push(store.jobs.length);
    }
    // Which frames are long, and how long the list was then (LQ_BENCH_VERBOSE=1 shows it).
    if (last && t - last > 40) console.log(`frame of ${(t - last).toFixed(0)} ms at ${(t - t0).toFixed(0)} ms, ${store.jobs.length} listed`);
    last = t;
    if (watching) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  let longTask = 0;
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      longTask = Math.max(longTask, e.duration);
      console.log(`long task at ${(e.startTime - t0).toFixed(0)} ms: ${e.duration.toFixed(0)} ms`);
    }
  });
  observer.observe({ type: 'longtask', buffered: false });
  let t0 = 0;

  const paths = Array.from({ length: FILES }, (_, i) => `/m/${String(i).padStart(4, '0')}.mp3`);
  t0 = performance.now();
  let startable = 0;
  let listed = 0;
  const enabled = () => {
    const b = [...target.querySelectorAll('button')].find((x) => x.textContent.startsWith('Transcribe'));
    return b && !b.disabled;
  };
  store.addPaths(paths);
  await new Promise((resolve) => {
    const poll = () => {
      const now = performance.now();
      if (!startable && enabled()) startable = now - t0;
      // The list builds only the rows in view; its set size says how many it holds.
      const size = target.querySelector('aside [aria-setsize]')?.getAttribute('aria-setsize');
      if (Number(size) === FILES && store.jobs.length === FILES && !store.adding) {
        listed = now - t0;
        resolve();
        return;
      }
      requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
  });
  await tick();
  watching = false;
  observer.disconnect();
  const longest = Math.max(...gaps);
  const sorted = gaps.slice().sort((a, b) => a - b);
  const p99 = sorted[Math.floor(sorted.length * 0.99)];
  const order = store.jobs.every((j, i) => j.path === paths[i]);
  // Frames once the list and the pane beside it are built, the first time they show.
  const later = gaps.filter((_, i) => listedAt[i] >= SETTLED);
  const over = gaps.map((g, i) => [g, listedAt[i]]).filter(([g]) => g > 50);
  unmount(view);
  return { slots, runFiles, files: FILES, probeMs: PROBE_MS, startableMs: startable, listedMs: listed, longestFrameMs: longest, p99FrameMs: p99, frames: gaps.length, longTaskMs: longTask, inOrder: order, laterFrameMs: Math.max(...later), settled: SETTLED, overFrames: over.length, overListed: over.length ? Math.max(...over.map(([, n]) => n)) : 0 };
}

window.__batch = (async () => [await run(SLOTS, RUN_FILES), await run(1, 1)])();
