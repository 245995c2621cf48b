// npm run bench: builds the benchmark pages, serves them on 127.0.0.1 and runs them in Chromium.
import { fileURLToPath } from 'node:url';
import { build, preview } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { launchChromium } from '../e2e/browser.js';

const root = fileURLToPath(new URL('.', import.meta.url));
const outDir = fileURLToPath(new URL('../test-artifacts/bench-dist', import.meta.url));
const config = {
  configFile: false,
  root,
  base: './',
  logLevel: 'warn',
  plugins: [tailwindcss(), svelte()],
  build: { outDir, emptyOutDir: true, rollupOptions: { input: { index: `${root}index.html`, batch: `${root}batch.html` } } },
  preview: { host: '127.0.0.1', port: 0 },
};

await build(config);
const server = await preview(config);
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 750 } });
  await page.goto(server.resolvedUrls.local[0] + 'index.html');
  const results = await page.evaluate(() => window.__bench);
  const fmt = (ms) => `${ms.toFixed(1)} ms`.padStart(8);
  for (const r of results) {
    console.log(`transcript benchmark: ${r.segments} segments in Chromium, median of ${r.runs} runs (frame budget 16.7 ms)`);
    console.log(`  first render of the results view   ${fmt(r.firstRenderMs)}   (first, cold run ${fmt(r.coldFirstRenderMs).trim()}; to the next frame ${fmt(r.firstFrameMs).trim()})`);
    console.log(`  filter keystroke, typing "${r.word}" ${fmt(r.keystrokeMs)}   (90th percentile ${fmt(r.keystrokeP90Ms).trim()}, slowest ${fmt(r.keystrokeMaxMs).trim()}; ${r.matches} matches)`);
    console.log(`  clearing the filter (all shown)    ${fmt(r.clearMs)}`);
    console.log(`  baseline: the same text as one plain block ${fmt(r.plainTextMs).trim()}; first render ÷ baseline ${(r.firstRenderMs / r.plainTextMs).toFixed(2)}`);
  }
  const batchPage = await browser.newPage({ viewport: { width: 1100, height: 750 } });
  if (process.env.LQ_BENCH_VERBOSE) batchPage.on('console', (m) => console.log('  page:', m.text()));
  await batchPage.goto(server.resolvedUrls.local[0] + 'batch.html');
  const [side, one] = await batchPage.evaluate(() => window.__batch);
  console.log(`batch benchmark: ${side.files} files handed over at once, each tool run ${side.probeMs} ms and a file more (a stand-in backend), in Chromium`);
  for (const r of [side, one]) {
    const how = r.slots === 1 ? 'one after another (baseline)' : `${r.slots} runs at a time, ${r.runFiles} files a run`;
    console.log(`  ${how.padEnd(30)} startable after ${fmt(r.startableMs)}, all listed after ${fmt(r.listedMs)}, longest frame ${fmt(r.longestFrameMs)} (99th percentile ${fmt(r.p99FrameMs).trim()} of ${r.frames}; longest task ${r.longTaskMs ? fmt(r.longTaskMs).trim() : 'none over 50 ms'})${r.inOrder ? '' : '  (NOT in hand-over order)'}`);
  }
  for (const r of [side, one]) {
    const over = r.overFrames ? `${r.overFrames} over 50 ms, the last while ${r.overListed} files were listed` : 'none over 50 ms';
    console.log(`  ${(r.slots === 1 ? 'one after another' : 'side by side').padEnd(18)} frames: ${over}; longest once ${r.settled} are listed ${fmt(r.laterFrameMs).trim()}`);
  }
  console.log(`  all listed: baseline ÷ side by side ${(one.listedMs / side.listedMs).toFixed(1)}; longest frame ${side.longestFrameMs <= 50 ? 'within' : 'OVER'} 50 ms`);
} finally {
  await browser.close();
  await new Promise((resolve) => server.httpServer.close(resolve));
}
