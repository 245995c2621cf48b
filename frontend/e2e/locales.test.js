// The page in other languages: the pseudo-locale (accented, 40 % longer) and German
// through every view at 800 px with nothing clipped or spilling, and Arabic mirrored.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { ARTIFACTS, CATALOG, drop, emit, eventuallyEqual, callsOf, jobId, openBrowser, openPage, shots } from './harness.js';

const FILES = ['/home/me/quarterly-all-hands-recording.m4a', '/home/me/interview.wav', '/home/me/notes.txt'];
const PROBES = {
  [FILES[0]]: { sizeBytes: 5_000_000, durationMs: 125000 },
  [FILES[1]]: { sizeBytes: 44_000_000, durationMs: 3_725_000 },
  [FILES[2]]: { error: 'not an audio or video file', kind: 'not_media' },
};
const SEGMENTS = [
  { startMs: 0, endMs: 2000, text: ' Good morning, everyone.' },
  { startMs: 2000, endMs: 4000, text: ' Thanks for coming.' },
  { startMs: 4000, endMs: 6000, text: ' Thanks for coming.' },
  { startMs: 6000, endMs: 8000, text: ' Let us begin.' },
];

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

// Elements whose content is wider than their box (cut off, or spilling out when
// nothing cuts it), and whether the page itself scrolls sideways. A file name cut
// with an ellipsis carries its whole path in a title and is left out.
const overflow = (page) =>
  page.evaluate(() => {
    const bad = [];
    for (const el of document.querySelectorAll('body *')) {
      if (el.closest('[title]') || el.getClientRects().length === 0 || el.matches('svg *, input, select, option, .sr-only')) continue;
      // The box that holds the words, not each of its ancestors.
      if (![...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())) continue;
      const s = getComputedStyle(el);
      if (['auto', 'scroll'].includes(s.overflowX)) continue;
      if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
        bad.push(`${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).split(' ').slice(0, 3).join('.') : ''}: ${el.textContent.trim().slice(0, 60)}`);
      }
    }
    const doc = document.scrollingElement;
    if (doc.scrollWidth > doc.clientWidth) bad.push(`page scrolls sideways: ${doc.scrollWidth} > ${doc.clientWidth}`);
    return bad;
  });

// Every view in turn, checked and photographed at 800 px.
async function everyView(page, name, startLabel) {
  const check = async (view) => {
    assert.deepEqual(await overflow(page), [], `${name} ${view}`);
    await page.screenshot({ path: `${ARTIFACTS}60-${name}-${view}.png` });
  };
  await check('empty');
  await drop(page, FILES);
  await page.locator('[data-rejections]').waitFor();
  await page.locator('aside [data-status]').nth(1).waitFor();
  await page.locator('main details summary').first().click();
  const start = page.locator('[aria-describedby="start-line"]');
  assert.match(await start.textContent(), startLabel);
  await check('settings');

  await page.locator('section[aria-labelledby="quality-heading"] > div:first-child button').click();
  await page.locator('[role="dialog"]').waitFor();
  await check('models');
  await page.keyboard.press('Escape');
  await page.locator('[role="dialog"]').waitFor({ state: 'detached' });

  await page.locator('[data-rejections] button').first().click();
  await page.locator('[data-preset="fast"] [data-choice]').click();
  await start.click();
  await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'started');
  await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'transcribing', message: '', progress: 0.4, mediaDoneMs: 50000, segment: SEGMENTS[0] });
  await page.locator('[data-live]').waitFor();
  await check('progress');
  await page.locator('aside [data-status="queued"]').click();
  await check('queued');

  await emit(page, 'transcribe:result', {
    jobId: jobId(1), text: SEGMENTS.map((s) => s.text).join('\n'), textPath: '/home/me/quarterly-all-hands-recording.txt',
    srtPath: '/home/me/quarterly-all-hands-recording.srt', vttPath: '/home/me/quarterly-all-hands-recording.vtt',
    jsonPath: '/home/me/quarterly-all-hands-recording.json', durationMs: 61000, segments: SEGMENTS, ranOn: 'CPU, 8 threads',
    repeats: [{ firstSegment: 1, lastSegment: 2, startMs: 2000, endMs: 6000 }],
  });
  await page.locator('aside [data-status="done"]').click();
  await page.locator('[data-repeats]').waitFor();
  await page.locator('input[type="search"]').fill('thanks');
  await page.locator('[data-match-count]').waitFor();
  await check('results');

  await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 2, 'second started');
  await emit(page, 'transcribe:error', { jobId: jobId(2), error: 'ffmpeg: Invalid data found when processing input', kind: 'damaged' });
  await page.locator('aside [data-status="error"]').click();
  await page.locator('[data-failure-sentence]').waitFor();
  await check('failure');
}

for (const [name, desktop, startLabel] of [
  ['pseudo', ['en_XA'], /^\[Ţŕáñšçŕíƀé 2 ƒíĺéš( ~~~~)+\]$/],
  ['de', ['de_DE.UTF-8'], /^2 Dateien transkribieren$/],
]) {
  it(`${name}: every view fits at 800 px`, async () => {
    const catalog = CATALOG.map((m) => ({ ...m, installed: m.name === 'base' }));
    const { page, errors } = await openPage(browser, { catalog, probes: PROBES, desktopLanguages: desktop });
    await page.setViewportSize({ width: 800, height: 700 });
    await everyView(page, name, startLabel);
    assert.deepEqual(errors, []);

    // No model yet: the first download is offered on the empty view.
    const first = await openPage(browser, { catalog: CATALOG, desktopLanguages: desktop });
    await first.page.setViewportSize({ width: 800, height: 700 });
    await first.page.locator('[data-first-model]').waitFor();
    assert.deepEqual(await overflow(first.page), [], `${name} first model`);
    await first.page.screenshot({ path: `${ARTIFACTS}60-${name}-first-model.png` });
    assert.deepEqual(first.errors, []);
  });
}

it('Arabic is mirrored, times and file names read left to right inside it', async () => {
  const catalog = CATALOG.map((m) => ({ ...m, installed: m.name === 'base' }));
  const { page, errors } = await openPage(browser, { catalog, probes: PROBES, desktopLanguages: ['ar_EG.UTF-8'] });
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  await shots(page, '61-arabic-empty');
  await drop(page, FILES.slice(0, 2));
  await page.locator('aside [data-status]').nth(1).waitFor();
  // The list is on the right, the pane on the left.
  const aside = await page.locator('aside').boundingBox();
  const pane = await page.locator('main > section').boundingBox();
  assert.ok(aside.x > pane.x, `list at ${aside.x}, pane at ${pane.x}`);
  await page.locator('main details summary').first().click();
  await shots(page, '61-arabic-settings');

  await page.locator('[data-preset="fast"] [data-choice]').click();
  await page.locator('[aria-describedby="start-line"]').click();
  await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'started');
  await emit(page, 'transcribe:result', {
    jobId: jobId(1), text: SEGMENTS.map((s) => s.text).join('\n'), textPath: '/home/me/quarterly-all-hands-recording.txt',
    durationMs: 61000, segments: SEGMENTS, ranOn: 'CPU, 8 threads', repeats: [{ firstSegment: 1, lastSegment: 2, startMs: 2000, endMs: 6000 }],
  });
  await page.locator('aside [data-status="done"]').click();
  await page.locator('[data-repeats]').waitFor();
  // A segment's time sits at the row's start, which is its right side, and reads 00:02.
  const badge = page.locator('[data-time]').nth(1);
  assert.equal(await badge.evaluate((el) => getComputedStyle(el).direction), 'ltr');
  assert.equal(await badge.textContent(), '00:02');
  const row = await page.locator('[data-time]').nth(1).evaluate((el) => {
    const r = el.getBoundingClientRect();
    const p = el.parentElement.getBoundingClientRect();
    return { badgeRight: r.right, rowRight: p.right, rowLeft: p.left };
  });
  assert.ok(row.rowRight - row.badgeRight < row.badgeRight - row.rowLeft, `badge at the right: ${JSON.stringify(row)}`);
  // An English file name keeps its own order inside the Arabic line.
  assert.equal(await page.locator('aside [data-status] bdi').first().evaluate((el) => getComputedStyle(el).direction), 'ltr');
  await shots(page, '61-arabic-results');
  assert.deepEqual(await overflow(page), []);
  assert.deepEqual(errors, []);
});
