// Debian's chromium for the browser test and the report benchmark: found
// through $GK_CHROMIUM, else as chromium on PATH, and launched headless with
// nothing that reaches out on its own. playwright-core gives each launch a new
// empty profile and adds --no-sandbox itself (the sandbox needs a user
// namespace that root in a container seldom has).

import fs from 'node:fs';
import path from 'node:path';

import { chromium } from 'playwright-core';

export function findChromium() {
  if (process.env.GK_CHROMIUM) return process.env.GK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  return null;
}

export function launchChromium(executablePath) {
  return chromium.launch({
    executablePath,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}
