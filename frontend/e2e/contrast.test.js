import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { after, before, it } from 'node:test';
import { CATALOG, callsOf, drop, emit, eventuallyEqual, jobId, openBrowser, openPage } from './harness.js';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const FILES = ['/home/me/standup.m4a', '/home/me/lecture.mp4', '/home/me/call.ogg'];
const PROBES = Object.fromEntries(FILES.map((f) => [f, { sizeBytes: 5_000_000, durationMs: 125000 }]));
const SEGMENTS = Array.from({ length: 30 }, (_, i) => ({ startMs: i * 2000, endMs: i * 2000 + 1900, text: ` line ${i} about the budget` }));

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

// Serious and critical findings of axe-core on the page as it is now.
async function audit(page, where) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE });
  // Colour transitions run up to 500 ms; measure the settled colours.
  await page.waitForTimeout(600);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ')}`) }));
  });
  return found.map((f) => ({ where, ...f }));
}

for (const colorScheme of ['light', 'dark']) {
  it(`no serious accessibility findings (contrast among them) in the ${colorScheme} appearance`, async () => {
    const catalog = CATALOG.map((m) => ({ ...m, installed: m.name === 'base' }));
    const { page, errors } = await openPage(browser, {
      colorScheme,
      catalog,
      probes: { ...PROBES, '/home/me/broken.mp4': { error: 'ffmpeg: could not read duration' } },
    });
    const found = [];
    found.push(...(await audit(page, 'empty')));

    await drop(page, [...FILES, '/home/me/broken.mp4']);
    await page.locator('[data-rejections]').waitFor();
    await page.getByText('Advanced options').click();
    found.push(...(await audit(page, 'settings, files not added')));
    await page.getByRole('button', { name: 'Dismiss all' }).click();

    // Download offered, running and failed on the cards.
    await page.locator('[data-preset="balanced"]').getByRole('button').first().click();
    await emit(page, 'model:progress', { name: 'large-v3-q5_0', received: 300_000_000, total: 1_081_140_203 });
    await page.locator('[data-preset="accurate"]').getByRole('button').first().click();
    await emit(page, 'model:error', { name: 'large-v3', error: 'sha1 mismatch: the file is damaged' });
    found.push(...(await audit(page, 'downloads')));

    await page.locator('[data-preset="fast"]').click();
    await page.getByRole('button', { name: 'Transcribe 3 files' }).click();
    await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'first start');
    await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'transcribing', message: 'whisper: loading model', progress: 0.4 });
    await page.getByText('Show details').click();
    found.push(...(await audit(page, 'progress')));

    await emit(page, 'transcribe:result', { jobId: jobId(1), text: 'x', textPath: '/t.txt', srtPath: '/t.srt', durationMs: 1000, segments: SEGMENTS });
    await emit(page, 'transcribe:error', { jobId: jobId(2), error: 'whisper failed: exit status 3' });
    await page.locator('aside [data-status]').first().click();
    await page.getByPlaceholder('Search transcript').fill('budget');
    found.push(...(await audit(page, 'results, search')));

    await page.locator('aside [data-status]').nth(1).click();
    found.push(...(await audit(page, 'failure')));
    await page.locator('aside [data-status]').nth(2).click();
    found.push(...(await audit(page, 'progress, second')));

    assert.deepEqual(found, []);
    assert.deepEqual(errors, []);
  });
}
