// Drives one scenario of the bridge test (named by the Scenario binding) and reports
// what the page saw through the Report binding; the C++ side judges it.
const L = window.lumenquill;
const report = (name, value) => L.call('Report', name, value);
const settle = (p) =>
  p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e, type: typeof e }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ACTIVE = 'lumenquill-drop-target-active';

// Registered before anything is awaited: events emitted before the page loaded must
// reach listeners that exist by the end of the load.
const early = [];
L.on('early', (p) => early.push(p.n));

const burst = { count: 0, next: [0, 0], ordered: true, perThread: [0, 0], started: 0, throws: 0 };
let burstDone;
const burstFinished = new Promise((r) => (burstDone = r));
L.on('burst', () => {
  if (burst.throws++ === 0) throw new Error('a failing listener');
});
L.on('burst', (p) => {
  if (p.i !== burst.next[p.t]) burst.ordered = false;
  burst.next[p.t] = p.i + 1;
  burst.perThread[p.t]++;
  if (++burst.count === burst.total) burstDone();
});

const drops = [];
L.onFileDrop((x, y, paths) => drops.push({ x, y, paths }));

async function calls() {
  const r = {};
  r.echo = await settle(L.call('Echo', 'ünï 🎧 "q" \\ </script>', 42, -1.5, true, null, { a: [1, { b: 'c' }] }, []));
  r.nothing = await settle(L.call('Nothing'));
  r.fail = await settle(L.call('Fail'));
  r.failKind = await settle(L.call('FailKind'));
  r.throws = await settle(L.call('Throw'));
  r.bytes = await settle(L.call('Bytes'));
  r.unknown = await settle(L.call('Nope', 1));
  r.typedBad = await settle(L.call('Typed', 1, 'x'));
  r.typedGood = await settle(L.call('Typed', 'x', 2));
  const raw = window.webkit.messageHandlers.lumenquill;
  r.objectArgs = await settle(raw.postMessage(JSON.stringify({ method: 'Echo', args: { a: 1 } })).then(JSON.parse));
  r.notText = await settle(raw.postMessage(42).then(JSON.parse));

  const order = [];
  const slow = L.call('Slow', 800).then(() => order.push('slow'));
  const fast = L.call('Echo', 'fast').then(() => order.push('fast'));
  await Promise.all([slow, fast]);
  r.order = order;

  const many = await Promise.all(Array.from({ length: 1000 }, (_, i) => L.call('Echo', i)));
  r.manyMatch = many.every((v, i) => Array.isArray(v) && v.length === 1 && v[0] === i);
  await report('calls', r);
}

async function events() {
  burst.total = 10000;
  const t0 = performance.now();
  await L.call('Burst', 5000);
  const finished = await Promise.race([burstFinished.then(() => true), sleep(30000).then(() => false)]);
  await report('events', {
    finished,
    count: burst.count,
    ordered: burst.ordered,
    perThread: burst.perThread,
    early,
    elapsedMs: Math.round(performance.now() - t0),
  });
}

function waitClass(el, active, ms = 3000) {
  return new Promise((resolve) => {
    if (el.classList.contains(ACTIVE) === active) return resolve(true);
    const obs = new MutationObserver(() => {
      if (el.classList.contains(ACTIVE) === active) {
        obs.disconnect();
        resolve(true);
      }
    });
    obs.observe(el, { attributes: true, attributeFilter: ['class'] });
    setTimeout(() => {
      obs.disconnect();
      resolve(el.classList.contains(ACTIVE) === active);
    }, ms);
  });
}

async function dropsScenario() {
  const target = document.getElementById('target');
  const inner = document.getElementById('inner');
  const r = {};
  await L.call('DragAt', 60, 60);  // over the child: the target itself gets marked
  r.markedOverChild = await waitClass(target, true);
  r.childUnmarked = !inner.classList.contains(ACTIVE);
  await L.call('DragAt', 700, 500);
  r.unmarkedOutside = await waitClass(target, false);
  await L.call('DragAt', 100, 100);
  r.markedAgain = await waitClass(target, true);
  await L.call('Leave');
  r.unmarkedOnLeave = await waitClass(target, false);

  await L.call('DragAt', 100, 100);
  await waitClass(target, true);
  await L.call('DropAt', 700, 500);  // not a target: must not reach the hook
  await L.call('DropAt', 120, 130);
  const t0 = performance.now();
  while (drops.length === 0 && performance.now() - t0 < 5000) await sleep(20);
  await sleep(200);
  r.unmarkedAfterDrop = !target.classList.contains(ACTIVE);
  r.drops = drops;
  await report('drops', r);
}

async function realDrop() {
  const target = document.getElementById('target');
  let everMarked = false;
  new MutationObserver(() => (everMarked ||= target.classList.contains(ACTIVE))).observe(target, {
    attributes: true,
    attributeFilter: ['class'],
  });
  // WebKit's own handling would show up as DOM drag events.
  const domEvents = [];
  for (const type of ['dragenter', 'dragover', 'drop']) document.addEventListener(type, () => domEvents.push(type));
  await L.call('StartDrag');
  const t0 = performance.now();
  while (drops.length === 0 && performance.now() - t0 < 20000) await sleep(50);
  await sleep(300);
  await report('realdrop', { drops, domEvents, everMarked, location: location.href, marked: target.classList.contains(ACTIVE) });
}

async function navigation(port) {
  const r = { platform: L.platform, frozen: Object.isFrozen(L) };
  r.served = await Promise.all(
    ['./', './assets/test.js', './assets/test.css', './assets/missing.js'].map((u) =>
      fetch(u).then(
        (resp) => [resp.status, resp.headers.get('content-type'), resp.headers.get('content-security-policy')],
        () => 'failed')));
  const origin = `http://127.0.0.1:${port}`;
  r.fetchBlocked = await fetch(`${origin}/fetch`).then(() => false, () => true);
  r.imageBlocked = await new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(false);
    img.onerror = () => resolve(true);
    img.src = `${origin}/image.png`;
  });
  const frame = document.createElement('iframe');
  frame.src = `${origin}/frame`;
  document.getElementById('frames').appendChild(frame);
  r.popup = window.open(`${origin}/popup`) === null ? 'refused' : 'opened';
  const link = document.createElement('a');
  link.href = `${origin}/link`;
  link.target = '_blank';
  document.body.appendChild(link);
  link.click();
  location.href = 'app://other/';
  await sleep(300);
  location.href = `${origin}/navigate`;
  await sleep(1500);
  r.location = location.href;
  await report('navigation', r);
}

async function starve() {
  const bound = await L.call('Bound');
  const threads0 = await L.call('Threads');
  const blocks = Array.from({ length: 2000 }, () => settle(L.call('Block')));
  while ((await L.call('Blocked')) < bound) await sleep(20);
  const r = {};
  let at = performance.now();
  r.ping = await L.call('Ping');
  r.pingMs = performance.now() - at;
  at = performance.now();
  r.cancel = await L.call('Cancel');
  r.cancelMs = performance.now() - at;
  r.threads0 = threads0;
  r.threads = await L.call('Threads');
  const later = L.call('Echo', 'later');
  await L.call('Release');
  r.later = await later;
  r.blocks = (await Promise.all(blocks)).map((b) => (b.ok ? b.value : b.error));
  await report('starve', r);
}

async function subframe() {
  const heard = new Promise((resolve) => addEventListener('message', (e) => e.data && e.data.frame && resolve(e.data.frame)));
  const frame = document.createElement('iframe');
  frame.src = './frame.html';
  document.getElementById('frames').appendChild(frame);
  const r = await Promise.race([heard, sleep(10000).then(() => 'no word from the frame')]);
  await report('subframe', r);
}

async function dialog() {
  const r = {};
  r.one = await settle(L.call('Pick', false));
  r.many = await settle(L.call('Pick', true));
  r.canceled = await settle(L.call('Pick', true));
  await report('dialog', r);
  await L.call('Pick', false);  // the test closes the window while this one is open
}

async function saveDialog() {
  const r = {};
  r.saved = await settle(L.call('Save'));
  r.canceled = await settle(L.call('Save'));
  r.folder = await settle(L.call('Folder'));
  await report('savedialog', r);
}

// Module scripts may run before the stylesheet has applied.
if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
const scenario = await L.call('Scenario');
try {
  if (scenario.name === 'calls') await calls();
  else if (scenario.name === 'events') await events();
  else if (scenario.name === 'drops') await dropsScenario();
  else if (scenario.name === 'realdrop') await realDrop();
  else if (scenario.name === 'navigation') await navigation(scenario.port);
  else if (scenario.name === 'dialog') await dialog();
  else if (scenario.name === 'savedialog') await saveDialog();
  else if (scenario.name === 'starve') await starve();
  else if (scenario.name === 'subframe') await subframe();
} catch (e) {
  await report('page-error', String(e && e.stack ? e.stack : e));
}
await report('done', true);
