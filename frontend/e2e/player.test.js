import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { CATALOG, drop, emit, eventually, jobId, openBrowser, openPage, shots } from './harness.js';

const FILE = '/home/me/lecture.wav';
const MEDIA_BASE = 'http://media.test/media/';
const SECONDS = 12;

// A tone the media engine really decodes: 8 kHz mono 16-bit PCM.
function wav(seconds) {
  const rate = 8000;
  const n = rate * seconds;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return b;
}

// Serves one body per handle with byte ranges, as the shell's media server does.
async function serveMedia(context, bodies) {
  const asked = [];
  await context.route(`${MEDIA_BASE}**`, (route) => {
    const handle = decodeURIComponent(route.request().url().slice(MEDIA_BASE.length));
    const body = bodies[handle];
    if (!body) return route.fulfill({ status: 404, body: 'no such media' });
    const m = /^bytes=(\d+)-(\d*)$/.exec(route.request().headers().range ?? '');
    asked.push(route.request().headers().range ?? '');
    if (!m) return route.fulfill({ status: 200, contentType: 'audio/wav', body, headers: { 'accept-ranges': 'bytes' } });
    const first = Number(m[1]);
    const last = m[2] ? Math.min(Number(m[2]), body.length - 1) : body.length - 1;
    return route.fulfill({
      status: 206,
      contentType: 'audio/wav',
      body: body.subarray(first, last + 1),
      headers: { 'accept-ranges': 'bytes', 'content-range': `bytes ${first}-${last}/${body.length}` },
    });
  });
  return asked;
}

// 48 segments of a quarter second each, long enough to scroll.
const SEGMENTS = Array.from({ length: 48 }, (_, i) => ({
  startMs: i * 250,
  endMs: i * 250 + 240,
  text: ` Segment ${i}: a line of the lecture that is long enough to wrap once the pane is narrow.`,
}));

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

async function resultsFor(media, bodies) {
  const opened = await openPage(browser, {
    catalog: CATALOG.map((m) => ({ ...m, installed: true })),
    probes: { [FILE]: { sizeBytes: 192044, durationMs: SECONDS * 1000 } },
    media,
    mediaBase: MEDIA_BASE,
  });
  const asked = await serveMedia(opened.context, bodies);
  await drop(opened.page, [FILE]);
  await opened.page.getByRole('button', { name: 'Transcribe', exact: true }).click();
  await emit(opened.page, 'transcribe:result', {
    jobId: jobId(1),
    text: SEGMENTS.map((s) => s.text).join(''),
    textPath: '/home/me/lecture.transcript.txt',
    jsonPath: '/home/me/lecture.transcript.json',
    durationMs: 4000,
    segments: SEGMENTS,
  });
  return { ...opened, asked };
}

const position = (page) => page.locator('[data-position]').textContent();
const currentRow = (page) =>
  page.locator('[data-transcript] [data-current]').evaluate((el) => el.textContent.replace(/\s+/g, ' ').trim()).catch(() => '');
const seconds = (text) => {
  const [m, s] = text.split(' / ')[0].split(':').map(Number);
  return m * 60 + s;
};
const blur = (page) => page.evaluate(() => document.activeElement?.blur());

it('plays, follows and seeks: badge click, Space, arrows, the seek bar and "Back to current"', async () => {
  const { page, errors, asked } = await resultsFor({ [FILE]: 'h-lecture' }, { 'h-lecture': wav(SECONDS) });

  await page.locator('[data-player="ready"]').waitFor();
  assert.equal(await position(page), `00:00 / 00:${SECONDS}`);
  assert.ok(asked.length > 0 && asked.every((r) => r.startsWith('bytes=')), `range requests: ${asked}`);
  await shots(page, '40-player-ready');

  // A badge plays from its moment and lights its row.
  await page.locator('[data-time="6000"]').click();
  await eventually(() => position(page), (t) => seconds(t) >= 6, 'position after the badge');
  await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
  const first = await eventually(() => currentRow(page), (t) => /^00:0[67] Segment (2[4-9]|3\d)/.test(t), 'lit row near 6 s');
  await eventually(() => currentRow(page), (t) => t !== first, 'highlight moves on while playing');
  await shots(page, '41-player-playing');

  // Space toggles when no text field (and no button) has the focus.
  await blur(page);
  await page.keyboard.press('Space');
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  const paused = seconds(await position(page));
  await page.keyboard.press('ArrowLeft');
  await eventually(() => position(page), (t) => seconds(t) === Math.max(0, paused - 5), 'Left skips back 5 s');
  await page.keyboard.press('ArrowRight');
  await eventually(() => position(page), (t) => seconds(t) === paused, 'Right skips on 5 s');
  // In the search field Space types.
  await page.getByPlaceholder('Search transcript').fill('Segment');
  await page.getByPlaceholder('Search transcript').press('Space');
  assert.equal(await page.getByPlaceholder('Search transcript').inputValue(), 'Segment ');
  await page.getByRole('button', { name: 'Play', exact: true }).waitFor();
  await page.getByPlaceholder('Search transcript').fill('');

  // The seek bar moves the position and the highlight with it.
  const bar = page.getByRole('slider', { name: 'Seek' });
  await bar.evaluate((el) => {
    el.value = '1000';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await eventually(() => currentRow(page), (t) => t.startsWith('00:01 Segment 4:'), 'seek bar lights segment 4');

  // A jump far down brings the lit row into view.
  const inView = () =>
    page.evaluate(() => {
      const row = document.querySelector('[data-transcript] [data-current]');
      const box = document.querySelector('[data-transcript]').getBoundingClientRect();
      const r = row?.getBoundingClientRect();
      return !!r && r.top >= box.top && r.bottom <= box.bottom;
    });
  await bar.evaluate((el) => {
    el.value = '9000';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await eventually(() => currentRow(page), (t) => t.startsWith('00:09 Segment 36:'), 'seek bar lights segment 36');
  const box = page.locator('[data-transcript]');
  await eventually(inView, (v) => v, 'view follows down to 9 s');
  assert.ok((await box.evaluate((el) => el.scrollTop)) > 0);

  // Scrolled away while playing: the view stays where the reader put it until asked back.
  await blur(page);
  await page.keyboard.press('Space');
  await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
  await box.hover();
  await page.mouse.wheel(0, -5000);
  await page.getByRole('button', { name: 'Back to current' }).waitFor();
  await page.waitForTimeout(600);
  assert.equal(await box.evaluate((el) => el.scrollTop), 0, 'a playing segment does not pull the view back');
  await shots(page, '42-player-back-to-current');
  await page.getByRole('button', { name: 'Back to current' }).click();
  await eventually(inView, (v) => v, 'current row back in view');
  assert.equal(await page.getByRole('button', { name: 'Back to current' }).count(), 0);
  assert.deepEqual(errors, []);
});

it('a file the media engine cannot play says so and the rest of the view keeps working', async () => {
  const { page, errors } = await resultsFor({ [FILE]: 'h-bad' }, { 'h-bad': Buffer.from('this is not audio at all'.repeat(40)) });
  await page.getByText('Playback is not available for this file').waitFor();
  assert.equal(await page.getByRole('button', { name: /^Play from/ }).count(), 0);
  await page.getByPlaceholder('Search transcript').fill('Segment 47:');
  await page.getByText('1 matching segment').waitFor();
  await shots(page, '43-player-unavailable');
  assert.deepEqual(errors, []);
});

it('a file the backend refuses to hand out never reaches the media element', async () => {
  const { page, asked } = await resultsFor({}, {});
  await page.getByText('Playback is not available for this file').waitFor();
  assert.deepEqual(asked, []);
});
