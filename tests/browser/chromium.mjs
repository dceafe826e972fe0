// Debian's chromium for the browser test and the report benchmark: found
// through $GK_CHROMIUM, else as chromium on PATH, and launched headless with
// nothing that reaches out on its own. playwright-core gives each launch a new
// empty profile and adds --no-sandbox itself (the sandbox needs a user
// namespace that root in a container seldom has).

import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const checkout = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The packages of package-lock.json where the build reads them:
// $GRAPH_KORVISH_NODE_MODULES (ctest sets it to the build's folder), else
// build/node_modules of the checkout, where scripts/install-deps.sh puts them.
export const nodeModules = process.env.GRAPH_KORVISH_NODE_MODULES || path.join(checkout, 'build', 'node_modules');

const require = createRequire(import.meta.url);
export function nodePackage(name) {
  return require(path.join(nodeModules, name));
}

const { chromium } = nodePackage('playwright-core');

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
