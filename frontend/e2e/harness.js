import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.js';
import { installFakeRuntime } from './fake-runtime.js';

export const ARTIFACTS = fileURLToPath(new URL('../test-artifacts/', import.meta.url));
mkdirSync(ARTIFACTS, { recursive: true });

export const CATALOG = [
  ['tiny', 77691713],
  ['base', 147951465],
  ['small', 487601967],
  ['medium', 1533763059],
  ['large-turbo', 1624555275],
  ['large-v3-q5_0', 1081140203],
  ['large-v3', 3095033483],
].map(([name, sizeBytes]) => ({ name, sizeBytes, installed: false }));

export function catalogWith(...installed) {
  return CATALOG.map((m) => ({ ...m, installed: installed.includes(m.name) }));
}

const url = process.env.LUMENQUILL_E2E_URL;
if (!url) throw new Error('run the browser tests with npm run test:e2e');

export async function openBrowser() {
  return launchChromium();
}

export async function openPage(
  browser,
  {
    colorScheme = 'light',
    platform = 'linux',
    catalog = CATALOG,
    probes = {},
    picks,
    runtime = true,
    media,
    mediaBase,
    session,
    transcripts,
    drafts,
    folders,
    desktopLanguages,
    viewport = { width: 1100, height: 750 },
  } = {},
) {
  const context = await browser.newContext({ viewport, colorScheme });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (runtime) {
    await page.addInitScript(installFakeRuntime, {
      platform,
      catalog,
      probes,
      picks,
      media,
      mediaBase,
      desktopLanguages,
      session,
      transcripts,
      drafts,
      folders,
    });
  }
  await page.goto(url);
  await page.locator('header').waitFor();
  return { page, context, errors };
}

export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
export const drop = (page, paths) => page.evaluate((p) => window.__fake.drop(p), paths);
export const callsOf = (page, method) => page.evaluate((m) => window.__fake.callsOf(m), method);
export const jobId = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

// Polls until the value matches; Playwright's own expect lives in a package
// this project does not use.
export async function eventually(read, check, what, timeout = 3000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await read();
    if (check(last)) return last;
    if (Date.now() > end) throw new Error(`${what}: last value ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export const eventuallyEqual = (read, expected, what) =>
  eventually(read, (v) => JSON.stringify(v) === JSON.stringify(expected), `${what} (want ${JSON.stringify(expected)})`);

// One screenshot per appearance; the context's own scheme is restored after.
export async function shots(page, name, scheme = 'light') {
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.waitForTimeout(650); // colour and bar transitions run up to 500 ms
    await page.screenshot({ path: `${ARTIFACTS}${name}-${colorScheme}.png` });
  }
  await page.emulateMedia({ colorScheme: scheme });
}

// The job-list rows in order, each as [name, status line].
export const rows = (page) =>
  page.$$eval('aside [data-status]', (els) =>
    els.map((el) => [el.querySelector('[title]').textContent, el.lastElementChild.textContent.replace(/\s+/g, ' ').trim()]),
  );
