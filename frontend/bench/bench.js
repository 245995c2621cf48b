// Renders the results view with a long transcript and times first render and
// filter keystrokes; bench/run.js reads window.__bench.
import '../src/app.css';
import { flushSync, mount, unmount } from 'svelte';
import ResultsView from '../src/lib/components/ResultsView.svelte';
import { STORE_KEY } from '../src/lib/context.js';

const SIZES = [5000, 20000]; // two hours and ten hours of speech
const RUNS = 9;
const WORD = 'support';
const VOCABULARY =
  'the quarterly numbers look good we should ship the release before friday and then talk about hiring more people for the support team okay thanks everyone'.split(
    ' ',
  );

function makeSegments(n) {
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  return Array.from({ length: n }, (_, i) => {
    const len = 6 + Math.floor(rnd() * 14);
    const words = Array.from({ length: len }, () => VOCABULARY[Math.floor(rnd() * VOCABULARY.length)]);
    return { startMs: i * 1440, endMs: i * 1440 + 1400, text: ` ${words.join(' ')}` };
  });
}

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const median = (xs) => quantile(xs, 0.5);
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
// Work done until the browser could paint: Svelte's update plus style and layout.
const settle = () => {
  flushSync();
  return document.documentElement.getBoundingClientRect().height;
};

const store = {
  platform: 'linux',
  resetJob() {},
  reveal() {},
  openFile() {},
  mediaSource: () => Promise.resolve(undefined),
  // The view's Save As menu and editor, idle: the benchmark reads and filters only.
  saveAs: { openFor: null, saved: null, busyFor: null, formats: [], dismissSaved() {} },
  leaving: null,
  openSaveAs() {},
  closeSaveAs() {},
  saveTranscriptAs() {},
  edit() {},
  typing() {},
  saveEdits() {},
  removeRepeats() {},
  answerLeaving() {},
};
const jobOf = (segments) => ({
  id: 1,
  name: 'all-hands-2h.m4a',
  path: '/home/me/all-hands-2h.m4a',
  settings: { modelName: 'base' },
  result: {
    jobId: 'bench',
    text: segments.map((s) => s.text).join('\n'),
    textPath: '/home/me/all-hands-2h.transcript.txt',
    jsonPath: '/home/me/all-hands-2h.transcript.json',
    durationMs: 812000,
    segments,
  },
});

function type(input, value) {
  const t = performance.now();
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  settle();
  return performance.now() - t;
}

async function runSize(size) {
  const segments = makeSegments(size);
  const job = jobOf(segments);
  const target = document.getElementById('app');
  const firstRender = [];
  const firstFrame = [];
  const keystroke = [];
  const clear = [];
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    const view = mount(ResultsView, { target, props: { job }, context: new Map([[STORE_KEY, store]]) });
    settle();
    firstRender.push(performance.now() - t0);
    await nextFrame();
    firstFrame.push(performance.now() - t0);
    const inDocument = target.querySelectorAll('[role="listitem"]').length;
    if (inDocument !== size) throw new Error(`${inDocument} of ${size} segments in the document`);

    const input = target.querySelector('input[type="search"]');
    for (let i = 1; i <= WORD.length; i++) {
      keystroke.push(type(input, WORD.slice(0, i)));
      await nextFrame();
    }
    clear.push(type(input, ''));
    await nextFrame();
    unmount(view);
    await nextFrame();
  }
  // Baseline: the same words as one plain block of text, the least any view
  // of the whole transcript can cost.
  const plain = [];
  const words = segments.map((s) => s.text).join('\n');
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    const pre = document.createElement('pre');
    pre.style.cssText = 'white-space: pre-wrap; height: 100%; overflow: auto; margin: 0';
    pre.textContent = words;
    target.append(pre);
    settle();
    plain.push(performance.now() - t0);
    await nextFrame();
    pre.remove();
    await nextFrame();
  }
  const matches = segments.filter((s) => s.text.includes(WORD)).length;
  return {
    segments: size,
    runs: RUNS,
    word: WORD,
    matches,
    firstRenderMs: median(firstRender),
    coldFirstRenderMs: firstRender[0],
    firstFrameMs: median(firstFrame),
    plainTextMs: median(plain),
    keystrokeMs: median(keystroke),
    keystrokeP90Ms: quantile(keystroke, 0.9),
    keystrokeMaxMs: Math.max(...keystroke),
    clearMs: median(clear),
  };
}

async function run() {
  const out = [];
  for (const size of SIZES) out.push(await runSize(size));
  return out;
}

window.__bench = run();
