import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { ARTIFACTS, catalogWith, drop, eventually, openBrowser, openPage } from './harness.js';

const N = 300;
const FILES = Array.from({ length: N }, (_, i) => `/home/me/take ${String(i + 1).padStart(3, '0')}.mp3`);
const PROBES = Object.fromEntries(FILES.map((f) => [f, { sizeBytes: 1000, durationMs: 60000 }]));

let browser;
before(async () => (browser = await openBrowser()));
after(() => browser?.close());

// The focused element's place in the list ("12 of 300"), or what else has the focus.
const focusedPlace = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const li = el?.closest('[role=listitem]');
    if (!li) return el?.tagName ?? 'none';
    return `${li.getAttribute('aria-posinset')} of ${li.getAttribute('aria-setsize')}${el.hasAttribute('data-status') ? '' : ' ✕'}`;
  });
const built = (page) => page.locator('aside [data-status]').count();
const scrollList = (page, to) =>
  page.locator('aside').evaluate((el, y) => {
    el.scrollTop = y === 'end' ? el.scrollHeight : y;
  }, to);

for (const [width, locale] of [
  [1100, 'en'],
  [800, 'ar'],
]) {
  it(`${N} files at ${width} px (${locale}): a screenful built, every row reachable, the focus kept`, async () => {
    const { page, errors } = await openPage(browser, {
      catalog: catalogWith('base'),
      probes: PROBES,
      viewport: { width, height: 700 },
      desktopLanguages: [locale],
    });
    await drop(page, FILES);
    await page.locator(`aside [role=listitem][aria-setsize="${N}"]`).first().waitFor();
    await eventually(() => page.locator('aside button').first().isDisabled(), (d) => !d, 'reading done');
    const few = await built(page);
    assert.ok(few > 5 && few < 40, `${few} rows built`);

    // Rows sit inside the list, in order, without overlapping, also right to left.
    const boxes = await page.$$eval('aside [role=listitem]', (els) => els.map((el) => el.getBoundingClientRect().toJSON()));
    const aside = await page.locator('aside').boundingBox();
    for (let i = 0; i < boxes.length; i++) {
      assert.ok(boxes[i].left >= aside.x && boxes[i].right <= aside.x + aside.width, `row ${i} inside the list`);
      if (i > 0) assert.ok(boxes[i].top >= boxes[i - 1].bottom, `row ${i} below row ${i - 1}`);
    }

    // A row that is not the selected one keeps the focus while the list scrolls to the
    // end and back.
    const first = page.locator('aside [role=listitem][aria-posinset="2"] [data-status]');
    await first.focus();
    await first.evaluate((el) => (el.dataset.marked = 'yes'));
    await scrollList(page, 'end');
    const last = page.locator(`aside [role=listitem][aria-posinset="${N}"] [data-status]`);
    await last.waitFor();
    assert.match(await last.textContent(), /take 300\.mp3/);
    assert.ok(await last.isVisible());
    assert.equal(await focusedPlace(page), `2 of ${N}`);
    assert.ok((await built(page)) < 45, 'still a screenful at the end');
    await page.screenshot({ path: `${ARTIFACTS}60-long-list-end-${width}.png` });
    await scrollList(page, 0);
    assert.equal(await first.getAttribute('data-marked'), 'yes', 'the same row, never rebuilt');
    assert.equal(await focusedPlace(page), `2 of ${N}`);

    // Tab walks row, its ✕, next row … past what was built, and the list follows.
    for (let i = 0; i < 2 * 40; i++) await page.keyboard.press('Tab');
    assert.equal(await focusedPlace(page), `42 of ${N}`);
    assert.ok(await page.locator('aside [role=listitem][aria-posinset="42"] [data-status]').isVisible(), 'the focused row in view');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedPlace(page), `41 of ${N}`);

    // Enter selects it; Delete removes it and the row that took its place has the focus.
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('aside [role=listitem][aria-posinset="41"] [data-status]').getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Delete');
    await page.locator(`aside [role=listitem][aria-setsize="${N - 1}"]`).first().waitFor();
    assert.equal(await focusedPlace(page), `41 of ${N - 1}`);
    assert.match(await page.locator('aside [role=listitem][aria-posinset="41"]').textContent(), /take 042\.mp3/);
    assert.deepEqual(errors, []);
  });
}
