import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { catalogWith, drop, emit, eventuallyEqual, jobId, openBrowser, openPage, shots } from './harness.js';

// A ten-hour recording: 20,000 segments; "budget" is said twice in 36 of them, spread out.
const SEGMENTS = Array.from({ length: 20000 }, (_, i) => ({
  startMs: i * 1800,
  endMs: i * 1800 + 1700,
  text: i % 571 === 3 ? ` The Budget for year ${i} and the budget after ` : ` segment ${i} of the long recording`,
}));
const BUDGET_SEGMENTS = SEGMENTS.filter((s) => /budget/i.test(s.text));
const HITS = 2 * BUDGET_SEGMENTS.length;
const LAST_YEAR = 3 + 571 * (BUDGET_SEGMENTS.length - 1);

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

async function openResult(colorScheme = 'light') {
  const opened = await openPage(browser, {
    colorScheme,
    catalog: catalogWith('base'),
    probes: { '/home/me/ten-hours.m4a': { sizeBytes: 1e9, durationMs: 36e6 } },
  });
  const { page, context } = opened;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
  await drop(page, ['/home/me/ten-hours.m4a']);
  await page.locator('[data-preset="fast"]').click();
  await page.getByRole('button', { name: 'Transcribe' }).click();
  await page.getByRole('button', { name: 'Cancel' }).waitFor();
  await emit(page, 'transcribe:result', {
    jobId: jobId(1),
    text: SEGMENTS.map((s) => s.text).join('\n'),
    textPath: '/home/me/ten-hours.transcript.txt',
    durationMs: 600000,
    segments: SEGMENTS,
  });
  await page.locator('[data-transcript] [role="listitem"]').first().waitFor();
  return opened;
}

// The highlighted pieces of text, as the page's highlight registry holds them.
const highlighted = (page, name) =>
  page.evaluate((n) => [...(CSS.highlights.get(n) ?? [])].map((r) => {
    const range = new Range();
    range.setStart(r.startContainer, r.startOffset);
    range.setEnd(r.endContainer, r.endOffset);
    return range.toString();
  }), name);

it('every segment is in the document: select-all copies the last one too', async () => {
  const { page, errors } = await openResult();
  assert.equal(await page.locator('[data-transcript] [role="listitem"]').count(), 20000);
  const selected = await page.evaluate(() => {
    const sel = getSelection();
    sel.selectAllChildren(document.querySelector('[data-transcript] [role="list"]'));
    return sel.toString();
  });
  assert.match(selected, /segment 0 of the long recording/);
  assert.match(selected, /9:59:58\s+segment 19999 of the long recording/);
  assert.deepEqual(errors, []);
});

it('search: hits highlighted, "n of m", Enter / Shift+Enter and buttons, the current hit in view, Escape; copy of the shown', async () => {
  const { page, errors } = await openResult();
  const search = page.getByPlaceholder('Search transcript');
  const line = page.locator('[data-hit-line]');
  await search.fill('budget');
  await eventuallyEqual(() => line.textContent(), `1 of ${HITS}`, 'hit count');
  await page.getByText(`${BUDGET_SEGMENTS.length} matching segments`).waitFor();
  assert.equal(await page.locator('[data-transcript] [role="listitem"]:visible').count(), BUDGET_SEGMENTS.length);
  // All hits are painted (after the first ones, in later tasks), in both cases of the word.
  await eventuallyEqual(async () => (await highlighted(page, 'lq-hit')).length, HITS, 'all hits painted');
  assert.deepEqual([...new Set(await highlighted(page, 'lq-hit'))].sort(), ['Budget', 'budget']);
  assert.deepEqual(await highlighted(page, 'lq-current'), ['Budget']);
  await shots(page, '30-search-highlight');

  // Enter moves on, Shift+Enter back, wrapping at both ends.
  await search.press('Enter');
  assert.equal(await line.textContent(), `2 of ${HITS}`);
  assert.deepEqual(await highlighted(page, 'lq-current'), ['budget']);
  await search.press('Shift+Enter');
  await search.press('Shift+Enter');
  assert.equal(await line.textContent(), `${HITS} of ${HITS}`);
  // The last hit's row is scrolled into view in the transcript box.
  const inView = () =>
    page.evaluate(() => {
      const box = document.querySelector('[data-transcript]').getBoundingClientRect();
      const r = CSS.highlights.get('lq-current').values().next().value;
      const range = new Range();
      range.setStart(r.startContainer, r.startOffset);
      range.setEnd(r.endContainer, r.endOffset);
      const hit = range.getBoundingClientRect();
      return hit.height > 0 && hit.top >= box.top && hit.bottom <= box.bottom;
    });
  await eventuallyEqual(inView, true, 'last hit in view');
  assert.match(await page.locator('[data-transcript]').evaluate((el) => el.textContent), new RegExp(`year ${LAST_YEAR}`));
  await page.getByRole('button', { name: 'Next match' }).click();
  assert.equal(await line.textContent(), `1 of ${HITS}`);
  await page.getByRole('button', { name: 'Next match' }).click();
  await page.getByRole('button', { name: 'Next match' }).click();
  assert.equal(await line.textContent(), `3 of ${HITS}`);
  await eventuallyEqual(inView, true, 'third hit in view');
  await shots(page, '31-search-third-hit');

  // Copy writes only the matching segments and says so.
  await page.getByRole('button', { name: `Copy ${BUDGET_SEGMENTS.length} segments` }).click();
  await eventuallyEqual(
    () => page.evaluate(() => navigator.clipboard.readText()),
    BUDGET_SEGMENTS.map((s) => s.text.trim()).join('\n'),
    'filtered copy',
  );

  // Escape clears the search: every segment back, nothing highlighted.
  await search.press('Escape');
  assert.equal(await search.inputValue(), '');
  assert.equal(await line.count(), 0);
  assert.deepEqual(await highlighted(page, 'lq-hit'), []);
  await eventuallyEqual(() => page.locator('[data-transcript] [role="listitem"]:visible').count().then((n) => n > 20), true, 'rows back');
  await page.getByRole('button', { name: 'Copy text' }).click();
  await eventuallyEqual(() => page.evaluate(() => navigator.clipboard.readText().then((t) => t.length)), SEGMENTS.map((s) => s.text.replace(/^ /, '')).join('\n').length, 'whole copy (without the tool\'s leading blanks)');
  assert.deepEqual(errors, []);
});
