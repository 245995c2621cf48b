import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { ARTIFACTS, CATALOG, callsOf, drop, emit, eventually, eventuallyEqual, jobId, openBrowser, openPage, shots } from './harness.js';

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

const INPUT = "/home/me/Réunion d'équipe (final).m4a";
const TEXT = "/home/me/Réunion_d'équipe_(final).transcript.txt";
const RUN = [
  { startMs: 0, endMs: 2000, text: ' Bonjour à tous.' },
  { startMs: 2000, endMs: 4500, text: ' On commence la réunion.' },
];
const CORRECTED = [
  { startMs: 0, endMs: 2000, text: ' Bonjour à toutes et à tous.' },
  { startMs: 2000, endMs: 4500, text: ' On commence la réunion.' },
];
const session = {
  settings: { preset: 'fast', advancedModel: '', language: 'fr', translate: false, subtitles: true, maxLineChars: 42 },
  jobs: [
    {
      path: INPUT,
      name: INPUT.split('/').pop(),
      sizeBytes: 5_000_000,
      durationMs: 4500,
      status: 'done',
      settings: { modelName: 'base', language: 'fr', translate: false, timestamps: true, maxLineChars: 42 },
      result: { textPath: TEXT, jsonPath: TEXT.replace(/txt$/, 'json'), durationMs: 900, finishedAt: 1.7e12 },
    },
  ],
};
const transcripts = { [TEXT]: { text: RUN.map((s) => s.text).join('\n'), segments: RUN } };
const transcriptText = (page) => page.locator('[role="listitem"]').allTextContents();

it('a draft from the last run is offered, restored as the shown text, and saved as PDF under the input\'s own name', async () => {
  const { page, errors } = await openPage(browser, {
    catalog: CATALOG.map((m) => ({ ...m, installed: m.name === 'base' })),
    session,
    transcripts,
    drafts: [{ textPath: TEXT, segments: CORRECTED, savedAt: 1.7e12 + 60000 }],
  });
  const offer = page.locator('[data-drafts]');
  await offer.waitFor();
  assert.match(await offer.textContent(), /Corrections you had not saved.*Réunion d'équipe \(final\)\.m4a, changed/s);
  await eventually(() => transcriptText(page), (t) => t.some((l) => l.includes('Bonjour à tous.')), 'the run is shown');
  await shots(page, '70-draft-offered');

  await page.getByRole('button', { name: "Restore the corrections of Réunion d'équipe (final).m4a" }).click();
  await offer.waitFor({ state: 'detached' });
  await eventually(() => transcriptText(page), (t) => t.some((l) => l.includes('Bonjour à toutes et à tous.')), 'the draft is shown');

  await page.getByText('Save as…').click();
  const menu = page.getByRole('menu', { name: 'Save the transcript as' });
  await menu.waitFor();
  const entries = await menu.getByRole('menuitem').allTextContents();
  assert.equal(entries.length, 12);
  assert.equal(entries.at(-1), 'PDF document.pdf');
  assert.match(await menu.textContent(), /With your unsaved corrections/);
  await shots(page, '71-save-as-menu');

  // Escape closes it as it closes the other disclosures; opened again, PDF is chosen.
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  await page.getByText('Save as…').click();
  await menu.getByRole('menuitem', { name: /PDF document/ }).click();
  await eventuallyEqual(() => callsOf(page, 'SaveTranscriptAs'), [[
    { inputPath: INPUT, format: 'pdf', segments: CORRECTED, times: false, maxLineChars: 42, textPath: TEXT },
  ]], 'Save As asked for');
  const saved = page.locator('[data-saved-as]');
  await saved.waitFor();
  assert.match(await saved.textContent(), /Saved as Réunion d'équipe \(final\)\.pdf/);
  await saved.getByRole('button', { name: 'Show in file manager' }).click();
  await eventuallyEqual(() => callsOf(page, 'RevealInFinder'), [["/home/me/Réunion d'équipe (final).pdf"]], 'revealed');

  // At 800 px the menu stays inside the window.
  await page.setViewportSize({ width: 800, height: 700 });
  await page.getByText('Save as…').click();
  await menu.waitFor();
  const box = await menu.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 800, `menu at ${JSON.stringify(box)}`);
  await page.screenshot({ path: `${ARTIFACTS}72-save-as-narrow.png` });
  assert.deepEqual(errors, []);
});

it('"Save transcripts to" a chosen folder goes with the run, and a folder that went away is said in plain words', async () => {
  const file = '/home/me/interview.wav';
  const { page, errors } = await openPage(browser, {
    catalog: CATALOG.map((m) => ({ ...m, installed: m.name === 'base' })),
    probes: { [file]: { sizeBytes: 44_000, durationMs: 61000 } },
    folders: ['/media/usb/Transcripts'],
    viewport: { width: 800, height: 700 },
  });
  await drop(page, [file]);
  await page.getByText('Advanced options').click();
  const group = page.getByRole('group', { name: 'Save transcripts to' });
  await group.getByRole('button', { name: 'Choose…' }).click();
  await eventuallyEqual(() => group.locator('[data-output-folder]').textContent(), '/media/usb/Transcripts', 'folder shown');
  assert.equal(await group.getByRole('radio', { name: 'A folder' }).isChecked(), true);
  await shots(page, '73-output-folder');

  await page.locator('[data-preset="fast"]').click();
  await page.getByRole('button', { name: /^Transcribe/ }).click();
  await eventually(() => callsOf(page, 'StartTranscription'), (c) => c.length === 1, 'started');
  assert.equal((await callsOf(page, 'StartTranscription'))[0][0].outputDir, '/media/usb/Transcripts');
  await emit(page, 'transcribe:error', {
    jobId: jobId(1),
    error: 'The folder chosen for transcripts is no longer there: /media/usb/Transcripts',
    kind: 'folder_not_writable',
  });
  const sentence = page.locator('[data-failure-sentence]');
  await sentence.waitFor();
  assert.match(await sentence.textContent(), /the folder chosen for transcripts, \/media\/usb\/Transcripts, is gone/);
  assert.deepEqual(
    (await eventually(() => page.evaluate(() => window.__fake.session()), (s) => s.settings?.outputDir, 'settings saved')).settings.outputDir,
    '/media/usb/Transcripts',
  );
  assert.deepEqual(errors, []);
});
