import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { callsOf, CATALOG, drop, emit, eventually, eventuallyEqual, jobId, openBrowser, openPage, rows, shots } from './harness.js';

const FILES = ['/home/me/standup.m4a', '/home/me/lecture.mp4', '/home/me/call.ogg'];
const PROBES = Object.fromEntries(FILES.map((f, i) => [f, { sizeBytes: 5_000_000 * (i + 1), durationMs: 125000 * (i + 1) }]));

// A two-hour transcript: 5,000 segments, one of which says hello.
const SEGMENTS = Array.from({ length: 5000 }, (_, i) => ({
  startMs: i * 1440,
  endMs: i * 1440 + 1400,
  text: i === 2587 ? ' Hello from the far end of the recording ' : ` segment ${i} of the lecture`,
}));
const RESULT = {
  jobId: jobId(1),
  text: ' Hello world.\n',
  textPath: '/home/me/standup.transcript.txt',
  srtPath: '/home/me/standup.transcript.srt',
  vttPath: '/home/me/standup.transcript.vtt',
  jsonPath: '/home/me/standup.transcript.json',
  durationMs: 59500,
  segments: SEGMENTS,
};

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

const card = (page, id) => page.locator(`[data-preset="${id}"]`);
const choice = (page, id) => card(page, id).locator('[data-choice]');
const statusLine = (page) => page.locator('[data-status-line]');
// The step and percentage; a loaded machine may take long enough for a time left to show between them.
const atStep = (t, step, pct) => t.startsWith(`${step} | `) && (t.endsWith(`| ${pct}`) || t.endsWith(`· ${pct}`));
const text = (loc) => loc.evaluate((el) => el.textContent.replace(/\s+/g, ' ').trim());

it('first start, downloads, transcription, results, search, copy, reveal and again', async () => {
  const { page, context, errors } = await openPage(browser, { catalog: CATALOG, probes: PROBES });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });

  // Nothing installed: before any file, the empty screen says a model is needed and
  // offers the Fast preset's, with its size; the model folder is a click away.
  const first = page.locator('[data-first-model]');
  await first.getByText('A model is needed to transcribe').waitFor();
  assert.equal(await text(first.getByRole('button').first()), 'Fast: Download (141.1 MB)');
  await first.getByRole('button', { name: 'Manage models…' }).click();
  const folder = page.locator('[data-model-folder]');
  assert.match(await text(folder), /\/home\/me\/\.config\/Lumenquill\/models\. A model file copied there is picked up by itself\./);
  await folder.getByRole('button', { name: 'Open folder' }).click();
  await eventuallyEqual(() => callsOf(page, 'OpenModelFolder').then((c) => c.length), 1, 'open folder call');
  await page.getByRole('button', { name: 'Close' }).click();
  assert.match(await text(page.locator('[data-accepted-types]')), /^MP3, WAV, M4A, FLAC, OGG, OPUS, MP4, MOV, MKV, and AVI/);

  // Files added: amber line for the default Balanced preset, three sizes, start disabled.
  await drop(page, FILES);
  const start = page.getByRole('button', { name: 'Transcribe 3 files' });
  await start.waitFor();
  assert.equal(await start.isDisabled(), true);
  assert.equal(await text(statusLine(page)), 'Download the Balanced preset (1.01 GB) to continue.');
  assert.equal(await statusLine(page).evaluate((el) => getComputedStyle(el).color), 'oklch(0.555 0.163 48.998)'); // amber-700: amber-600 has 3:1 on the light background
  const offers = [];
  for (const id of ['fast', 'balanced', 'accurate']) offers.push(await text(card(page, id).getByRole('button', { name: /^Download/ })));
  assert.deepEqual(offers, ['Download (141.1 MB)', 'Download (1.01 GB)', 'Download (2.88 GB)']);
  for (const id of ['fast', 'balanced', 'accurate']) {
    assert.equal(await choice(page, id).getAttribute('tabindex'), '-1');
    assert.equal(await choice(page, id).getAttribute('aria-pressed'), 'false');
  }
  // The card ignores a click while its model is missing.
  await card(page, 'fast').click({ position: { x: 20, y: 15 }});
  assert.equal(await choice(page, 'fast').getAttribute('aria-pressed'), 'false');
  await shots(page, '10-first-start');

  // Download the Fast model with progress events.
  await card(page, 'fast').getByRole('button', { name: 'Download (141.1 MB)' }).click();
  await card(page, 'fast').getByText('Downloading 0%').waitFor();
  assert.deepEqual(await callsOf(page, 'DownloadModel'), [['base']]);
  await emit(page, 'model:progress', { name: 'base', received: 73975733, total: 147951465 });
  await card(page, 'fast').getByText('Downloading 50%').waitFor();
  await shots(page, '11-downloading-fast');
  await emit(page, 'model:progress', { name: 'base', received: 147951465, total: 147951465 });
  await card(page, 'fast').getByText('Downloading 100%').waitFor();
  await page.evaluate(() => window.__fake.install('base'));
  await emit(page, 'model:done', { name: 'base' });
  // The only installed preset, and nothing chosen yet: it is chosen for the user.
  await eventuallyEqual(() => choice(page, 'fast').getAttribute('tabindex'), '0', 'Fast selectable');
  assert.equal(await card(page, 'fast').getByRole('button', { name: /^Download/ }).count(), 0);
  await eventuallyEqual(() => choice(page, 'fast').getAttribute('aria-pressed'), 'true', 'Fast chosen for the user');
  assert.equal(await text(statusLine(page)), 'Runs locally with the Fast preset');

  // Start the Balanced download and cancel it: the offer comes back.
  await card(page, 'balanced').getByRole('button', { name: 'Download (1.01 GB)' }).click();
  await emit(page, 'model:progress', { name: 'large-v3-q5_0', received: 2097152, total: 1081140203 });
  await card(page, 'balanced').getByText('Downloading 0%').waitFor();
  await card(page, 'balanced').getByRole('button', { name: 'Cancel' }).click();
  await eventuallyEqual(() => callsOf(page, 'CancelModelDownload'), [['large-v3-q5_0']], 'cancel download call');
  await emit(page, 'model:canceled', { name: 'large-v3-q5_0' });
  await card(page, 'balanced').getByRole('button', { name: 'Download (1.01 GB)' }).waitFor();

  // The Accurate download fails; its message shows and "Try again" starts over at 0 %.
  await card(page, 'accurate').getByRole('button', { name: 'Download (2.88 GB)' }).click();
  await emit(page, 'model:progress', { name: 'large-v3', received: 4194304, total: 3095033483 });
  await emit(page, 'model:error', {
    name: 'large-v3',
    error: 'connecting to models.example: dial tcp: i/o timeout',
    kind: 'unreachable',
  });
  // Plain words first; the backend's text, whole, behind "Details".
  await card(page, 'accurate').getByText('Download failed').waitFor();
  await card(page, 'accurate').getByText('Could not reach the model server — check your internet connection').waitFor();
  await card(page, 'accurate').getByText('Details').click();
  await card(page, 'accurate').getByText('connecting to models.example: dial tcp: i/o timeout').waitFor();
  await shots(page, '12-download-failed');
  await card(page, 'accurate').getByRole('button', { name: 'Try again' }).click();
  await card(page, 'accurate').getByText('Downloading 0%').waitFor();
  await card(page, 'accurate').getByText('Connecting…').waitFor();
  assert.deepEqual(await callsOf(page, 'DownloadModel'), [['base'], ['large-v3-q5_0'], ['large-v3'], ['large-v3']]);
  await emit(page, 'model:canceled', { name: 'large-v3' });

  // Choose Fast with the keyboard; the line turns ready and the start button enables.
  await choice(page, 'fast').focus();
  await page.keyboard.press('Enter');
  await eventuallyEqual(() => choice(page, 'fast').getAttribute('aria-pressed'), 'true', 'Fast chosen');
  assert.equal(await text(statusLine(page)), 'Runs locally with the Fast preset');
  assert.equal(await start.isEnabled(), true);
  // Advanced options: only installed models, in catalogue order, after the preset choice.
  await page.getByText('Advanced options').click();
  assert.deepEqual(await page.getByRole('combobox', { name: 'Model' }).locator('option').allTextContents(), ['Use quality preset', 'base']);
  const language = page.getByRole('combobox', { name: 'Spoken language' });
  assert.equal(await language.inputValue(), 'Auto-detect');
  await language.click();
  await language.fill('eng');
  await shots(page, '13-language-picker');
  await page.keyboard.press('Enter');
  assert.equal(await language.inputValue(), 'English');
  await shots(page, '13-fast-chosen');

  // Start: all three queue, the first runs with the frozen settings.
  await start.click();
  await eventuallyEqual(
    () => callsOf(page, 'StartTranscription'),
    [[{ inputPath: FILES[0], modelName: 'base', language: 'en', translate: false, timestamps: true, maxLineChars: 0, skipSilence: false, quickDecoding: true, outputDir: '' }]],
    'first start request',
  );
  const steps = () => page.$$eval('[data-step-state]', (els) => els.map((el) => el.dataset.stepState));
  const progressText = () => page.$$eval('[role=progressbar] + div span', (els) => els.map((el) => el.textContent).join(' | '));
  await page.getByText('Preparing audio...').waitFor();
  assert.deepEqual(await steps(), ['current', 'later', 'later']);
  assert.equal(await progressText(), 'Preparing audio... | 2%');
  await shots(page, '14-progress-start');

  await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'extracting_audio', message: 'Extracting audio...', progress: 0.05 });
  await eventually(progressText, (t) => atStep(t, 'Preparing audio...', '5%'), 'extracting');
  assert.deepEqual(await steps(), ['current', 'later', 'later']);

  // Transcribing with more lines than the log keeps, the log closed: opened, it shows
  // the kept lines from its end, and follows each new one.
  await page.evaluate((id) => {
    for (let i = 1; i <= 520; i++) {
      window.__fake.emit('transcribe:event', {
        jobId: id,
        stage: 'transcribing',
        message: `[00:${String(i % 60).padStart(2, '0')}.000] line ${i}`,
        progress: i / 1000,
      });
    }
  }, jobId(1));
  await eventually(progressText, (t) => atStep(t, 'Transcribing...', '52%'), 'transcribing');
  assert.deepEqual(await steps(), ['done', 'current', 'later']);
  await page.getByText('Show details').click();
  const log = page.locator('pre');
  const logState = () =>
    log.evaluate((el) => {
      const lines = el.textContent.split('\n');
      return { count: lines.length, first: lines[0], last: lines.at(-1), atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1 };
    });
  await eventuallyEqual(logState, { count: 500, first: '[00:21.000] line 21', last: '[00:40.000] line 520', atEnd: true }, 'log at its end');
  await log.evaluate((el) => (el.scrollTop = 0));
  await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'transcribing', message: 'one more', progress: 0 });
  await eventuallyEqual(() => logState().then((s) => [s.last, s.atEnd]), ['one more', true], 'scrolled again at the cap');
  // The segments so far follow their newest while the reader stays at the foot; one
  // who scrolled up keeps their place until back at the foot.
  const say = (from, to) =>
    page.evaluate(
      ([id, from, to]) => {
        for (let i = from; i < to; i++)
          window.__fake.emit('transcribe:event', { jobId: id, stage: 'transcribing', progress: 0.6,
            segment: { startMs: i * 5000, endMs: i * 5000 + 4000, text: ` segment ${i}` } });
      },
      [jobId(1), from, to],
    );
  const live = page.locator('[data-live]');
  const liveState = () =>
    live.evaluate((el) => ({ last: el.querySelector('li:last-child span:last-child')?.textContent, atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1 }));
  await say(0, 30);
  await eventuallyEqual(liveState, { last: 'segment 29', atEnd: true }, 'live list at its foot');
  await live.evaluate((el) => (el.scrollTop = 0));
  await say(30, 40);
  await eventuallyEqual(liveState, { last: 'segment 39', atEnd: false }, 'place kept');
  assert.equal(await live.evaluate((el) => el.scrollTop), 0);
  await live.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await say(40, 41);
  await eventuallyEqual(liveState, { last: 'segment 40', atEnd: true }, 'followed again');
  await shots(page, '15-progress-transcribing');

  await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'finalizing', message: 'Saving transcript...', progress: 0.97 });
  await eventually(progressText, (t) => atStep(t, 'Saving output...', '97%'), 'finalizing');
  assert.deepEqual(await steps(), ['done', 'done', 'current']);
  await shots(page, '16-progress-saving');

  // Result: segments, header, pills; the next file starts by itself.
  await emit(page, 'transcribe:result', RESULT);
  await page.getByText('base model · finished in 1 m 0 s').waitFor();
  await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.map((r) => r[0].inputPath)), FILES.slice(0, 2), 'second file started');
  const pills = page.locator('button[title="Show in file manager"]');
  assert.deepEqual(await pills.allTextContents(), ['Text', 'SRT', 'VTT', 'JSON']);
  const segmentRows = page.locator('[data-transcript] [role=listitem]');
  assert.equal(await text(segmentRows.first()), '00:00 segment 0 of the lecture');
  // Every row is in the document, and scrolling to the end shows the last segment.
  assert.equal(await segmentRows.count(), 5000);
  const box = page.locator('[data-transcript]');
  const lastInView = () =>
    box.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      const rows = el.querySelectorAll('[role=listitem]');
      const r = rows[rows.length - 1].getBoundingClientRect();
      const b = el.getBoundingClientRect();
      return r.height > 0 && r.top >= b.top && r.bottom <= b.bottom;
    });
  await eventually(lastInView, (v) => v === true, 'last segment in view');
  assert.equal(await text(segmentRows.last()), '1:59:58 segment 4999 of the lecture');
  assert.ok(await segmentRows.last().isVisible());
  await box.evaluate((el) => (el.scrollTop = 0));
  await shots(page, '17-result');

  // Search filters case-insensitively; a miss repeats the untrimmed text.
  const search = page.getByPlaceholder('Search transcript');
  await search.fill('HELLO');
  await page.getByText('1 matching segment', { exact: true }).waitFor();
  await eventuallyEqual(
    () => page.locator('[data-transcript] [role=listitem]:visible').allTextContents().then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim())),
    ['1:02:05 Hello from the far end of the recording'],
    'one row shown',
  );
  await shots(page, '18-search');
  await search.fill('  nothing like this ');
  await page.getByText('0 matching segments').waitFor();
  assert.equal(await text(page.getByText(/^No segments match/)), 'No segments match “ nothing like this ”.');
  assert.equal(
    await page.getByText(/^No segments match/).evaluate((el) => el.textContent),
    'No segments match “  nothing like this ”.',
  );
  await shots(page, '19-search-no-match');
  await search.fill('');

  // Copy: the whole text without the tool's leading blank reaches the clipboard; the label returns after 1.5 s.
  const copy = page.getByRole('button', { name: 'Copy text' });
  await copy.click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Hello world.\n');
  await shots(page, '20-copied');
  await page.getByRole('button', { name: 'Copy text' }).waitFor({ timeout: 2500 });

  // Reveal the subtitle file.
  await pills.filter({ hasText: 'SRT' }).click();
  await eventuallyEqual(() => callsOf(page, 'RevealInFinder'), [['/home/me/standup.transcript.srt']], 'reveal call');

  // Transcribe again: back to the settings panel; it waits for the next start.
  await page.getByRole('button', { name: 'Transcribe again' }).click();
  await page.getByRole('button', { name: 'Transcribe', exact: true }).waitFor();
  assert.deepEqual((await rows(page))[0], ['standup.m4a', '2 min 5 s']);
  await shots(page, '21-transcribe-again');
  assert.deepEqual(errors, []);
});

it('a results view without segments shows the plain text and only the files it has', async () => {
  const { page } = await openPage(browser, { catalog: CATALOG.map((m) => ({ ...m, installed: true })), probes: PROBES });
  await drop(page, FILES.slice(0, 1));
  await page.getByRole('button', { name: 'Transcribe', exact: true }).click();
  await emit(page, 'transcribe:result', {
    jobId: jobId(1),
    text: '\n  First line.\n\n    Indented   line.  \n',
    textPath: '/home/me/standup.transcript.txt',
    jsonPath: '/home/me/standup.transcript.json',
    durationMs: 3723000,
  });
  await page.getByText('large-v3-q5_0 model · finished in 62 m 3 s').waitFor();
  assert.deepEqual(await page.locator('button[title="Show in file manager"]').allTextContents(), ['Text', 'JSON']);
  const plain = page.locator('[data-transcript] p');
  assert.equal(await plain.textContent(), 'First line.\n\n    Indented   line.');
  await page.getByPlaceholder('Search transcript').fill('zzz');
  assert.equal(await page.getByText(/matching/).count(), 0);
  await shots(page, '22-plain-text');
});
