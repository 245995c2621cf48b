// npm run test:e2e: builds the page when its sources are newer than dist,
// serves dist on 127.0.0.1 with vite preview, and runs the browser walks.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { preview } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));
const built = join(root, 'dist', 'index.html');

function newest(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return Math.max(st.mtimeMs, ...readdirSync(path).map((n) => newest(join(path, n))));
}

const inputs = ['src', 'index.html', 'vite.config.js', 'svelte.config.js', 'package-lock.json'].map((p) => join(root, p));
if (!existsSync(built) || Math.max(...inputs.filter(existsSync).map(newest)) > statSync(built).mtimeMs) {
  const b = spawnSync('npx', ['vite', 'build'], { cwd: root, stdio: 'inherit' });
  if (b.status !== 0) process.exit(b.status ?? 1);
}

for (const f of existsSync(join(root, 'test-artifacts')) ? readdirSync(join(root, 'test-artifacts')) : []) {
  if (f.endsWith('.png')) rmSync(join(root, 'test-artifacts', f));
}

const server = await preview({ root, logLevel: 'warn', preview: { host: '127.0.0.1', port: 0, strictPort: false } });
const url = server.resolvedUrls.local[0];
// Named walks only (npm run test:e2e -- e2e/locales.test.js), else every one.
const files =
  process.argv.length > 2
    ? process.argv.slice(2)
    : readdirSync(join(root, 'e2e'))
        .filter((f) => f.endsWith('.test.js'))
        .map((f) => join('e2e', f));
// Asynchronous on purpose: the preview server lives in this process.
const child = spawn(process.execPath, ['--test', '--test-concurrency=1', ...files], {
  cwd: root,
  stdio: 'inherit',
  env: { ...process.env, LUMENQUILL_E2E_URL: url },
});
const code = await new Promise((resolve) => child.on('close', (c) => resolve(c ?? 1)));
await new Promise((resolve) => server.httpServer.close(resolve));
process.exit(code);
