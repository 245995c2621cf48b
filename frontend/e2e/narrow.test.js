import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { ARTIFACTS, CATALOG, callsOf, drop, emit, eventuallyEqual, jobId, openBrowser, openPage } from './harness.js';

const FILES = ['/home/me/quarterly-all-hands-recording.m4a', '/home/me/silence.wav'];
const PROBES = { [FILES[0]]: { sizeBytes: 5_000_000, durationMs: 125000 }, [FILES[1]]: { sizeBytes: 44, durationMs: 0 } };

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

const lines = (loc) =>
  loc.evaluate((el) => {
    const s = getComputedStyle(el);
    const inner = el.getBoundingClientRect().height - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom) - parseFloat(s.borderTopWidth) - parseFloat(s.borderBottomWidth);
    return Math.round(inner / parseFloat(s.lineHeight));
  });

it('at 800 px nothing wraps that should not, fields line up, separators never dangle', async () => {
  const catalog = CATALOG.map((m) => ({ ...m, installed: m.name === 'base' }));
  const { page, errors } = await openPage(browser, { catalog, probes: PROBES });
  await page.setViewportSize({ width: 800, height: 700 });
  await drop(page, FILES);
  const start = page.getByRole('button', { name: 'Transcribe 2 files' });
  await start.waitFor();
  await page.getByText('Advanced options').click();
  // One line each for the start button's label and the status line.
  assert.equal(await lines(start), 1, 'start button one line');
  assert.equal(await lines(page.locator('[data-status-line]')), 1, 'status line one line');
  // The select and the text field of the advanced options are equally tall.
  const heights = await page.$$eval('details select, details input[type="text"], details input:not([type])', (els) => els.map((el) => el.getBoundingClientRect().height));
  assert.ok(heights.length >= 2 && heights.every((h) => h === heights[0]), `field heights ${heights}`);
  // The three download buttons line up.
  const tops = await page.$$eval('[data-preset] button', (els) => els.filter((el) => /^Download/.test(el.textContent)).map((el) => Math.round(el.getBoundingClientRect().top)));
  assert.ok(tops.length === 2 && tops[0] === tops[1], `download buttons at ${tops}`);
  await page.screenshot({ path: `${ARTIFACTS}50-narrow-settings.png` });

  // A file without a length: no " · " left hanging.
  await page.locator('aside [data-status]').nth(1).click();
  const facts = await page.locator('main p', { hasText: 'B' }).first().textContent();
  assert.ok(!/^\s*·|·\s*$/.test(facts), `settings facts "${facts}"`);

  // The results view is as wide as the other views.
  await page.locator('aside [data-status]').first().click();
  await page.locator('[data-preset="fast"]').click();
  await start.click();
  await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'started');
  await page.setViewportSize({ width: 1400, height: 800 });
  const progressWidth = await page.locator('main section > div').first().evaluate((el) => el.getBoundingClientRect().width);
  await emit(page, 'transcribe:result', { jobId: jobId(1), text: 'x', textPath: '/t.txt', durationMs: 1000, segments: [{ startMs: 0, endMs: 1, text: 'hello' }] });
  await page.getByRole('button', { name: 'Copy text' }).waitFor();
  const resultsWidth = await page.locator('main section > div').first().evaluate((el) => el.getBoundingClientRect().width);
  assert.equal(resultsWidth, progressWidth);
  await page.setViewportSize({ width: 800, height: 700 });
  await page.screenshot({ path: `${ARTIFACTS}51-narrow-results.png` });
  assert.deepEqual(errors, []);
});
