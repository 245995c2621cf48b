import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { callsOf, catalogWith, drop, emit, eventuallyEqual, jobId, openBrowser, openPage, shots } from './harness.js';

const FILES = ['a', 'b', 'c', 'd', 'e'].map((n) => `/home/me/interview-${n}.m4a`);
const PROBES = Object.fromEntries(FILES.map((f) => [f, { sizeBytes: 9_000_000, durationMs: 120000 }]));

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

it('a running file shows its time left, the job list the batch, both from the file\'s own rate', async () => {
  const { page, errors } = await openPage(browser, { catalog: catalogWith('base'), probes: PROBES });
  await page.clock.install();
  await drop(page, FILES);
  await page.locator('[data-preset="fast"]').click();
  await page.getByRole('button', { name: 'Transcribe 5 files' }).click();
  await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'first start');
  const batch = page.locator('[data-batch-line]');
  const left = page.locator('[data-time-left]');
  await eventuallyEqual(() => batch.textContent(), 'File 1 of 5', 'no estimate yet');
  assert.equal(await left.textContent(), '2%');

  // A quarter of the first file (30 s of audio) in 15 s: two minutes of audio take a minute.
  await page.clock.runFor(15000);
  await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'transcribing', message: '[00:00:30.000]', progress: 0.35, mediaDoneMs: 30000 });
  await eventuallyEqual(() => left.textContent(), 'about 1 min left · 35%', 'time left of the file');
  await eventuallyEqual(() => batch.textContent(), 'File 1 of 5 · about 5 min left', 'batch'); // 45 s + 4 × 60 s
  const spoken = page.locator('[data-announcer]');
  assert.equal(await spoken.getAttribute('aria-live'), 'polite');
  assert.equal(await spoken.textContent(), 'interview-a.m4a: transcribing');

  // The first file done after a minute: the second shows the batch from that rate.
  await page.clock.runFor(45000);
  await emit(page, 'transcribe:result', { jobId: jobId(1), text: 'x', textPath: '/t.txt', durationMs: 60000 });
  await eventuallyEqual(() => batch.textContent(), 'File 2 of 5 · about 4 min left', 'second file');
  assert.equal(await spoken.textContent(), 'interview-a.m4a transcribed. interview-b.m4a: preparing audio');
  await page.locator('aside [data-status]').nth(1).click();
  await page.clock.runFor(20000);
  await emit(page, 'transcribe:event', { jobId: jobId(2), stage: 'transcribing', message: '[..]', progress: 0.55, mediaDoneMs: 60000 });
  await eventuallyEqual(() => left.textContent(), 'less than a minute left · 55%', 'second file left');
  await page.locator('[data-status-line], body').first().hover({ position: { x: 5, y: 5 } });
  await shots(page, '32-time-left-batch');
  assert.deepEqual(errors, []);
});
