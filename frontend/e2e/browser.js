import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

// Debian's chromium from PATH; playwright-core never downloads a browser here.
export function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error('chromium not found on PATH (install it with: apt-get install -y chromium)');
}

export function launchChromium() {
  return chromium.launch({ executablePath: findChromium(), headless: true });
}
