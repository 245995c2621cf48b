// Renders the results view with a long transcript and times first render and
// filter keystrokes; bench/run.js reads window.__bench.
import '../src/app.css';
import { flushSync, mount, unmount } from 'svelte';
import ResultsView from '../src/lib/components/ResultsView.svelte';
import { STORE_KEY } from '../src/lib/context.js';

const SEGMENTS = 5000;
const RUNS = 9;
const WORDS =
  'the quarterly numbers look good we should ship the release before friday and then talk about hiring more people for the support team okay thanks everyone'.split(
    ' ',
  );

function makeSegments(n) {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const out = [];
  for (let i = 0; i < n; i++) {
    const len = 6 + Math.floor(rnd() * 14);
    const words = Array.from({ length: len }, () => WORDS[Math.floor(rnd() * WORDS.length)]);
    out.push({ startMs: i * 1440, endMs: i * 1440 + 1400, text: ` ${words.join(' ')}` });
  }
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const layout = () => document.body.getBoundingClientRect() && document.documentElement.offsetHeight;
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

const segments = makeSegments(SEGMENTS);
const store = { platform: 'linux', resetJob() {}, reveal() {} };
const job = {
  id: 1,
  name: 'all-hands-2h.m4a',
  path: '/home/me/all-hands-2h.m4a',
  settings: { modelName: 'base' },
  result: {
    jobId: 'x',
    text: segments.map((s) => s.text).join('\n'),
    textPath: '/home/me/all-hands-2h.transcript.txt',
    jsonPath: '/home/me/all-hands-2h.transcript.json',
    durationMs: 812000,
    segments,
  },
};

function type(input, value) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  layout();
}

async function run() {
  const target = document.getElementById('app');
  const firstRender = [];
  const narrow = [];
  const refine = [];
  const clear = [];
  let shownAfterNarrow = 0;
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    const view = mount(ResultsView, { target, props: { job }, context: new Map([[STORE_KEY, store]]) });
    flushSync();
    const tj = performance.now();
    layout();
    firstRender.push(performance.now() - t0);
    (window.__js ??= []).push(tj - t0);
    await nextFrame();

    const input = target.querySelector('input[type="search"]');
    let t = performance.now();
    type(input, 'h');
    narrow.push(performance.now() - t);
    shownAfterNarrow = target.querySelectorAll('[data-transcript] [role=listitem]').length;
    await nextFrame();

    t = performance.now();
    type(input, 'hi');
    refine.push(performance.now() - t);
    await nextFrame();

    t = performance.now();
    type(input, '');
    clear.push(performance.now() - t);
    await nextFrame();

    unmount(view);
    await nextFrame();
  }
  return {
    segments: SEGMENTS,
    runs: RUNS,
    shownAfterNarrow,
    firstRenderMs: median(firstRender),
    narrowKeystrokeMs: median(narrow),
    refineKeystrokeMs: median(refine),
    clearKeystrokeMs: median(clear),
    js: median(window.__js),
  };
}

window.__bench = run();
