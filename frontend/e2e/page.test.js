import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { callsOf, catalogWith, drop, emit, eventually, eventuallyEqual, jobId, openBrowser, openPage, rows, shots } from './harness.js';

const PROBES = {
  '/home/me/Interview.MP3': { sizeBytes: 2_400_000, durationMs: 125000 },
  '/home/me/silence.wav': { sizeBytes: 44, durationMs: 0 },
  '/home/me/keynote.webm': { sizeBytes: 900_000_000, durationMs: 5430000 },
};

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

describe('frame and job list', () => {
  it('empty state → drop three files → statuses → select → remove', async () => {
    const { page, errors } = await openPage(browser, { catalog: catalogWith('base'), probes: PROBES });

    // Empty drop area only.
    await page.getByText('Drop audio or video here').waitFor();
    assert.ok(await page.getByText('Everything stays on your computer').isVisible());
    // The promise is the backend's own list; a model is there, so no first download is offered.
    assert.ok(await page.getByText('MP3, WAV, M4A, FLAC, OGG, OPUS, MP4, MOV, MKV, and AVI; other files are tried too').isVisible());
    assert.equal(await page.locator('[data-first-model]').count(), 0);
    assert.equal(await page.locator('aside').count(), 0);
    await shots(page, '01-empty');

    // The whole frame is a drop target; the shell's active marking shows and a mouse move clears it.
    const frame = page.locator('#app > div');
    assert.equal(await frame.evaluate((el) => getComputedStyle(el).getPropertyValue('--lumenquill-drop-target').trim()), 'drop');
    await frame.evaluate((el) => el.classList.add('lumenquill-drop-target-active'));
    const look = await frame.evaluate((el) => {
      const s = getComputedStyle(el);
      return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset, s.backgroundImage];
    });
    assert.deepEqual(look.slice(0, 4), ['dashed', '2px', 'rgb(37, 99, 235)', '-8px']);
    assert.match(look[4], /rgba\(37, 99, 235, 0\.05/);
    await shots(page, '02-drag-over');
    await page.mouse.move(300, 300);
    await page.mouse.move(320, 310);
    assert.equal(await page.locator('.lumenquill-drop-target-active').count(), 0);

    // Three accepted files (one with upper-case extension, one webm) and one that is not.
    await drop(page, ['/home/me/Interview.MP3', '/home/me/notes.txt', '/home/me/silence.wav', '/home/me/keynote.webm']);
    await eventuallyEqual(
      () => rows(page),
      [
        ['Interview.MP3', '2 min 5 s'],
        ['silence.wav', ''],
        ['keynote.webm', '1 h 30 min'],
      ],
      'three new rows',
    );
    assert.equal(await page.getByRole('alert').count(), 0);
    // The first added item is selected and shows the settings panel.
    await page.getByRole('button', { name: 'Transcribe 3 files' }).waitFor();
    assert.equal(await page.locator('aside [data-status]').first().getAttribute('aria-pressed'), 'true');
    await shots(page, '03-three-files');

    // Start all three with the installed Fast model.
    await page.locator('[data-preset="fast"]').click();
    await page.getByRole('button', { name: 'Transcribe 3 files' }).click();
    await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'one start call');
    await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'transcribing', message: 'x', progress: 0.474 });
    await eventuallyEqual(
      () => rows(page),
      [
        ['Interview.MP3', 'Transcribing47%'],
        ['silence.wav', 'Queued'],
        ['keynote.webm', 'Queued'],
      ],
      'running and queued rows',
    );
    // The running row offers no remove button.
    assert.equal(await page.getByRole('button', { name: 'Remove Interview.MP3' }).count(), 0);
    await shots(page, '04-running-and-queued');

    // Keyboard: Tab reaches the second row and Enter selects it.
    await page.getByRole('button', { name: '+ Add files' }).focus();
    const second = page.locator('aside [data-status]').nth(1);
    for (let i = 0; i < 6 && !(await second.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press('Tab');
    assert.ok(await second.evaluate((el) => el === document.activeElement), 'Tab reaches the second row');
    // The keyboard focus ring (its colour settles after the row's colour transition).
    await eventuallyEqual(
      () => second.evaluate((el) => ['outlineStyle', 'outlineWidth', 'outlineOffset', 'outlineColor'].map((p) => getComputedStyle(el)[p])),
      ['solid', '2px', '2px', 'rgb(37, 99, 235)'],
      'focus ring',
    );
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Remove from queue' }).waitFor();
    assert.equal(await second.getAttribute('aria-pressed'), 'true');

    // First fails, second runs and is cancelled from its progress view, third finishes.
    await emit(page, 'transcribe:error', { jobId: jobId(1), error: 'whisper failed: exit status 3' });
    await page.getByRole('button', { name: 'Cancel' }).click();
    await eventuallyEqual(() => callsOf(page, 'CancelTranscription'), [[jobId(2)]], 'cancel call');
    await emit(page, 'transcribe:canceled', { jobId: jobId(2) });
    await page.getByText('Transcription canceled.').waitFor();
    await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 3, 'third start');
    await emit(page, 'transcribe:result', { jobId: jobId(3), text: 'done', textPath: '/home/me/keynote.transcript.txt', durationMs: 1000 });
    await eventuallyEqual(
      () => rows(page),
      [
        ['Interview.MP3', 'Failed'],
        ['silence.wav', 'Canceled'],
        ['keynote.webm', 'Done · 1 h 30 min'],
      ],
      'final rows',
    );

    // Select the failed one with a click.
    await page.locator('aside [data-status]').first().click();
    await page.getByText('Interview.MP3 could not be transcribed.').waitFor();
    await shots(page, '05-failed-selected');

    // Remove it: its ✕ shows under the pointer and does not select the row; the selection passes to the first row left.
    const row = page.locator('aside [data-status]').first();
    await row.hover();
    const remove = page.getByRole('button', { name: 'Remove Interview.MP3' });
    await eventuallyEqual(() => remove.evaluate((el) => getComputedStyle(el).opacity), '1', 'remove button visible on hover');
    await remove.click();
    await eventuallyEqual(
      () => rows(page),
      [
        ['silence.wav', 'Canceled'],
        ['keynote.webm', 'Done · 1 h 30 min'],
      ],
      'rows after remove',
    );
    assert.equal(await page.locator('aside [data-status]').first().getAttribute('aria-pressed'), 'true');
    await page.getByText('Transcription canceled.').waitFor();
    await shots(page, '06-after-remove');

    // Removing a row that is not selected keeps the selection.
    await page.locator('aside [data-status]').nth(1).hover();
    await page.getByRole('button', { name: 'Remove keynote.webm' }).click();
    await eventuallyEqual(() => rows(page).then((r) => r.length), 1, 'one row left');
    await page.locator('aside [data-status]').first().hover();
    await page.getByRole('button', { name: 'Remove silence.wav' }).click();
    await page.getByText('Drop audio or video here').waitFor();
    assert.deepEqual(errors, []);
  });

  it('files not added get a line each, in plain words, kept until dismissed', async () => {
    const { page } = await openPage(browser, {
      probes: {
        ...PROBES,
        '/home/me/broken.mp4': { error: 'could not read duration of broken.mp4: [mov,mp4,m4a @ 0x55d0c0a1b2c0] moov atom not found', kind: 'damaged' },
        '/home/me/Screen capture.mp4': { error: 'Screen capture.mp4 has no sound track', kind: 'no_sound' },
      },
    });
    await drop(page, ['/home/me/Interview.MP3', '/home/me/broken.mp4', '/home/me/silence.wav', '/home/me/notes.txt']);
    const box = page.locator('[data-rejections]');
    await box.waitFor();
    const lines = () => page.locator('[data-rejection-line]').allTextContents();
    await eventuallyEqual(lines, [
      'broken.mp4 is damaged or cut off. If you have another copy of it, add that one.',
      'notes.txt is gone or could not be read. Check that it is still there and its drive is connected.',
    ], 'a line per file');
    await eventuallyEqual(() => rows(page).then((r) => r.map((x) => x[0])), ['Interview.MP3', 'silence.wav'], 'two rows');
    assert.equal(await page.locator('aside [data-status]').first().getAttribute('aria-pressed'), 'true');
    // The tool's text, address and all, only behind the toggle, and selectable.
    assert.doesNotMatch((await box.innerText()).split('Show details').join(''), /0x55d0|\[mov/);
    await box.getByText('Show details').first().click();
    const details = box.locator('[data-rejection-details]').first();
    assert.match(await details.textContent(), /moov atom not found/);
    assert.equal(await details.evaluate((el) => getComputedStyle(el).userSelect), 'text');
    assert.equal(await page.locator('header').evaluate((el) => getComputedStyle(el).userSelect), 'none');

    // A later batch adds its lines; nothing goes until dismissed.
    await drop(page, ['/home/me/Screen capture.mp4', '/home/me/keynote.webm']);
    await eventuallyEqual(() => lines().then((l) => l.length), 3, 'three lines');
    assert.equal((await lines())[2], 'Screen capture.mp4 has no sound track, so there is nothing to transcribe.');
    await box.getByRole('button', { name: 'Dismiss', exact: true }).first().click();
    await eventuallyEqual(() => lines().then((l) => l.length), 2, 'one dismissed');
    await page.getByRole('button', { name: 'Dismiss all' }).click();
    await box.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('alert').count(), 0);
  });

  it('a failure card: the sentence on top, the tool output only under "Show details", focus left alone', async () => {
    const { page, errors } = await openPage(browser, { catalog: catalogWith('base'), probes: PROBES });
    await drop(page, ['/home/me/Interview.MP3', '/home/me/silence.wav']);
    await page.getByRole('button', { name: 'Transcribe 2 files' }).click();
    await eventuallyEqual(() => callsOf(page, 'StartTranscription').then((c) => c.length), 1, 'first start');
    const banner = ['ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers',
      ...Array.from({ length: 58 }, (_, i) => `  configuration: --enable-lib${i}`),
      'Output file #0 does not contain any stream'].join('\n');
    await emit(page, 'transcribe:event', { jobId: jobId(1), stage: 'probing', progress: 0.05, message: 'reading Interview.MP3' });
    await page.getByRole('button', { name: 'Cancel' }).focus();
    await emit(page, 'transcribe:error', { jobId: jobId(1), error: banner, kind: 'disk_full' });
    const sentence = page.locator('[data-failure-sentence]');
    await eventuallyEqual(() => sentence.textContent().then((t) => t.trim()), 'The disk is full.', 'sentence');
    assert.equal(await page.locator('[data-failure-todo]').textContent(), 'Free some space, then try again.');
    // The focus went to the sentence, which is in view; the buttons wait to be pressed.
    assert.equal(await sentence.evaluate((el) => el === document.activeElement), true);
    assert.equal(await sentence.evaluate((el) => { const r = el.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; }), true);
    const output = page.locator('[data-tool-output]');
    assert.equal(await output.isVisible(), false);
    assert.doesNotMatch(await page.locator('main').innerText(), /--enable|ffmpeg version/);
    await page.getByText('Show details').click();
    assert.equal(await output.textContent(), banner);
    assert.equal(await output.evaluate((el) => getComputedStyle(el).userSelect), 'text');
    assert.equal(await page.locator('[data-run-log]').textContent(), 'reading Interview.MP3');
    await page.getByRole('button', { name: 'Try again' }).waitFor();

    // Where trying again cannot help, only removing is offered.
    await emit(page, 'transcribe:error', { jobId: jobId(2), error: 'silence.wav has no sound track', kind: 'no_sound' });
    await page.locator('aside [data-status]').nth(1).click();
    await page.getByText('silence.wav has no sound track, so there is nothing to transcribe.').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Remove from list' }).count(), 1);
    assert.deepEqual(errors, []);
  });

  it('Transcribe says why it is disabled, also for an option in a collapsed section, which sums up its changes', async () => {
    const { page, errors } = await openPage(browser, { catalog: catalogWith('base'), probes: PROBES });
    await drop(page, ['/home/me/Interview.MP3']);
    await page.locator('[data-preset="fast"] [data-choice]').click();
    const start = page.getByRole('button', { name: 'Transcribe' });
    const line = page.locator('[data-status-line]');
    await eventuallyEqual(() => line.textContent().then((t) => t.trim()), 'Runs locally with the Fast preset', 'ready');
    await page.locator('summary').click();
    await page.getByText('Translate to English').click();
    await page.getByPlaceholder('Default').fill('0');
    await page.locator('summary').click(); // collapsed again
    assert.equal(await start.isDisabled(), true);
    assert.equal((await line.textContent()).trim(), 'Advanced options: Max characters per line must be a whole number from 1 to 1000, or blank.');
    assert.equal(
      await page.locator('[data-advanced-summary]').textContent(),
      'Max characters per line must be a whole number from 1 to 1000, or blank. · Translate to English is on · Max 0 characters per line',
    );
    await page.locator('summary').click();
    await page.getByPlaceholder('Default').fill('42');
    await page.locator('summary').click();
    assert.equal(await start.isEnabled(), true);
    assert.equal(await page.locator('[data-advanced-summary]').textContent(), 'Translate to English is on · Max 42 characters per line');
    assert.deepEqual(errors, []);
  });

  it('dark and light appearance follow the system', async () => {
    const lightness = async (page, sel, prop) =>
      page.locator(sel).first().evaluate((el, p) => {
        // Tailwind 4 writes oklch(); its first number is the lightness.
        const v = getComputedStyle(el)[p];
        const m = v.match(/oklch\(([\d.]+)/);
        return m ? Number(m[1]) : v;
      }, prop);
    for (const [scheme, check] of [
      ['light', (bg, fg) => bg > 0.9 && fg < 0.3],
      ['dark', (bg, fg) => bg < 0.3 && fg > 0.9],
    ]) {
      const { page, context } = await openPage(browser, { colorScheme: scheme, probes: PROBES });
      await drop(page, ['/home/me/Interview.MP3']);
      await page.locator('aside [data-status]').waitFor();
      const bg = await lightness(page, '#app > div', 'backgroundColor');
      const fg = await lightness(page, '#app > div', 'color');
      assert.ok(check(bg, fg), `${scheme}: background ${bg}, text ${fg}`);
      await page.screenshot({ path: `test-artifacts/09-appearance-${scheme}.png` });
      await context.close();
    }
  });

  it('on macOS the page speaks of the Mac', async () => {
    const { page } = await openPage(browser, { platform: 'darwin' });
    await page.getByText('Everything stays on your Mac').waitFor();
  });

  it('"Browse files" adds what the dialog returns', async () => {
    const { page } = await openPage(browser, { probes: PROBES, picks: [['/home/me/keynote.webm']] });
    await page.getByRole('button', { name: 'Browse files' }).click();
    await eventuallyEqual(() => rows(page), [['keynote.webm', '1 h 30 min']], 'picked file listed');
  });

  it('without the shell runtime the page still loads and says why nothing works', async () => {
    const { page, errors } = await openPage(browser, { runtime: false });
    await page.getByRole('button', { name: 'Browse files' }).click();
    await page.getByRole('alert').getByText('The Lumenquill backend is not available in this window').waitFor();
    assert.deepEqual(errors, []);
  });
});
