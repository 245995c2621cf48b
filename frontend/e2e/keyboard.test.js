import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { callsOf, catalogWith, drop, emit, eventuallyEqual, jobId, openBrowser, openPage, rows } from './harness.js';

const FILES = ['/home/me/a.mp3', '/home/me/b.mp3', '/home/me/c.mp3'];
const PROBES = Object.fromEntries(FILES.map((f) => [f, { sizeBytes: 1000, durationMs: 60000 }]));

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

// What has the keyboard focus, named as a user would name it.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return (el.getAttribute('aria-label') ?? el.getAttribute('placeholder') ?? el.textContent).replace(/\s+/g, ' ').trim();
  });
const ring = (page) => page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);

it('shortcuts, Space on rows and cards, and where focus goes after each view change', async () => {
  const { page, context, errors } = await openPage(browser, {
    catalog: catalogWith('base'),
    probes: { ...PROBES, '/home/me/broken.mp4': { error: 'ffmpeg: no duration' } },
    picks: [FILES.slice(0, 2)],
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });

  // Ctrl+O opens the dialog and adds what it returns.
  await page.keyboard.press('Control+o');
  await eventuallyEqual(() => rows(page).then((r) => r.map((x) => x[0])), ['a.mp3', 'b.mp3'], 'picked files');
  assert.equal((await callsOf(page, 'PickMediaFiles')).length, 1);

  // Space chooses a preset card and presses a row, as Enter does.
  const fast = page.locator('[data-preset="fast"] [data-choice]');
  await fast.focus();
  await page.keyboard.press('Space');
  assert.equal(await fast.getAttribute('aria-pressed'), 'true');
  const rowB = page.locator('aside [data-status]').nth(1);
  await rowB.focus();
  await page.keyboard.press('Space');
  assert.equal(await rowB.getAttribute('aria-pressed'), 'true');
  await page.locator('aside [data-status]').first().focus();
  await page.keyboard.press('Enter');

  // Escape closes the open disclosure and gives focus back to its summary.
  await page.getByText('Advanced options').focus();
  await page.keyboard.press('Space');
  await page.getByPlaceholder('Auto-detect').focus();
  // The language list that opened with the focus closes first, then the disclosure.
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('listbox', { name: 'Languages' }).count(), 0);
  assert.equal(await page.locator('details').evaluate((d) => d.open), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('details').evaluate((d) => d.open), false);
  assert.equal(await focused(page), 'Advanced options');

  // A pointer click into a text field draws no ring; Tab into it does.
  await page.getByText('Advanced options').click();
  await page.getByPlaceholder('Auto-detect').click();
  assert.equal(await ring(page), 'none');
  await page.keyboard.type('en');
  assert.equal(await ring(page), 'none');
  await page.getByRole('combobox', { name: 'Model' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Auto-detect');
  assert.equal(await ring(page), 'solid');
  await page.getByPlaceholder('Auto-detect').fill('');
  await page.getByText('Advanced options').click();

  // After Start, Cancel has the focus.
  await page.getByRole('button', { name: 'Transcribe 2 files' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Cancel' }).waitFor();
  assert.equal(await focused(page), 'Cancel');
  assert.equal(await ring(page), 'solid');
  // Under the pointer Cancel turns red, not the secondary grey.
  await page.getByRole('button', { name: 'Cancel' }).hover();
  await eventuallyEqual(
    () => page.getByRole('button', { name: 'Cancel' }).evaluate((el) => getComputedStyle(el).backgroundColor),
    'oklch(0.971 0.013 17.38)',
    'red-50 hover',
  );

  // The finished file's results view takes the focus Cancel had.
  await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'first start');
  const segments = [
    { startMs: 0, endMs: 1000, text: ' first line' },
    { startMs: 1000, endMs: 2000, text: ' second line' },
  ];
  await emit(page, 'transcribe:result', { jobId: jobId(1), text: ' first line\n second line', textPath: '/t.txt', durationMs: 1, segments });
  await page.getByRole('button', { name: 'Copy text' }).waitFor();
  assert.equal(await focused(page), 'Copy text');

  // Ctrl+F focuses the search; Escape clears it and a second Escape has nothing to close.
  await page.keyboard.press('Control+f');
  assert.equal(await focused(page), 'Search transcript');
  await page.keyboard.type('second');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByPlaceholder('Search transcript').inputValue(), '');
  await page.keyboard.press('Escape');

  // Delete removes the selected new item only, and the next row takes the focus.
  await drop(page, ['/home/me/c.mp3']);
  await eventuallyEqual(() => rows(page).then((r) => r.length), 3, 'three rows');
  const rowA = page.locator('aside [data-status]').first();
  await rowA.focus();
  await page.keyboard.press('Delete'); // a.mp3 is done: nothing happens
  assert.equal((await rows(page)).length, 3);
  await page.locator('aside [data-status]').nth(2).click(); // c.mp3, new
  await page.keyboard.press('Delete');
  await eventuallyEqual(() => rows(page).then((r) => r.map((x) => x[0])), ['a.mp3', 'b.mp3'], 'c removed');
  assert.equal(await focused(page), 'b.mp3 Transcribing2%');

  // Removing with the row's ✕ also hands focus to the row that follows.
  await emit(page, 'transcribe:canceled', { jobId: jobId(1) }); // nothing of ours: job 1 is done
  await drop(page, ['/home/me/c.mp3']);
  await eventuallyEqual(() => rows(page).then((r) => r.length), 3, 'c back');
  await page.locator('aside [data-status]').first().hover();
  await page.getByRole('button', { name: 'Remove a.mp3' }).click();
  await eventuallyEqual(() => rows(page).then((r) => r.map((x) => x[0])), ['b.mp3', 'c.mp3'], 'a removed');
  assert.match(await focused(page), /^b\.mp3/);

  // After dismissing the files not added the list has the focus.
  const rejections = page.locator('[data-rejections]');
  await drop(page, ['/home/me/broken.mp4']);
  await rejections.waitFor();
  await page.getByRole('button', { name: 'Dismiss all' }).click();
  await rejections.waitFor({ state: 'detached' });
  assert.match(await focused(page), /\.mp3/);

  // Escape also closes them.
  await drop(page, ['/home/me/broken.mp4']);
  await rejections.waitFor();
  await page.keyboard.press('Escape');
  await rejections.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});
