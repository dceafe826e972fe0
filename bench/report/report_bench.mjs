// Benchmark of the HTML report at the graph job's full size: a graph file of
// 6,000 lines (one per matrix row), each listing the job's most, 200
// neighbours out of 12,000 column words, with counts spread over four orders
// of magnitude. Measures the page's size and, in headless chromium with the
// network off, the time to open it and to answer a search.
//
//   node bench/report/report_bench.mjs TOOL [--graph FILE] [--vocabulary FILE] [--runs N] [--keep]
//
// --keep leaves the graph file and the page in the scratch folder it names.
// --graph benchmarks a graph file of your own instead (e.g. the demo's with
// --words 6000). Targets: a page under 10 MB, open + search under 1 s.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { findChromium, launchChromium } from '../../tests/browser/chromium.mjs';

const args = process.argv.slice(2);
const tool = args[0];
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i > 0 ? args[i + 1] : fallback;
};
if (!tool) {
  console.error('usage: node report_bench.mjs TOOL [--graph FILE] [--vocabulary FILE] [--runs N] [--keep]');
  process.exit(2);
}
const runs = Number(option('--runs', '5'));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gk-report-bench-'));

// Deterministic words and counts (a linear congruential generator).
let seed = 12345;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const syllables = ['ka', 'ro', 'mi', 'ten', 'sa', 'lu', 'ver', 'do', 'an', 'ti', 'pel', 'or'];
function word(i) {
  let w = '';
  for (let n = i + 1; n > 0; n = Math.floor(n / 12)) w += syllables[n % 12];
  return w;
}

function makeGraph(file, vocabularyFile) {
  const rows = 6000, columns = 12000, listed = 200;
  const words = Array.from({ length: columns }, (_, i) => word(i));
  fs.writeFileSync(vocabularyFile, words.join(',') + ',');
  const out = fs.openSync(file, 'w');
  for (let r = 0; r < rows; ++r) {
    const chosen = new Set();
    while (chosen.size < listed) {
      // Frequent words are the usual neighbours: skewed towards low numbers.
      const c = Math.floor(columns * random() ** 2.5);
      if (c !== r) chosen.add(c);
    }
    const pairs = [...chosen].map((c) => [c, 5 + Math.floor(10 ** (4 * random() ** 3))]);
    pairs.sort((a, b) => b[1] - a[1]);
    fs.writeSync(out, `${words[r]},<START>,${pairs.map(([c, n]) => `${words[c]},${n}`).join(',')},<END>\n`);
  }
  fs.closeSync(out);
}

function time(f) {
  const start = process.hrtime.bigint();
  const result = f();
  return [Number(process.hrtime.bigint() - start) / 1e6, result];
}

let graph = option('--graph', null), vocabulary = option('--vocabulary', null);
if (!graph) {
  graph = path.join(scratch, 'graph.txt');
  vocabulary = path.join(scratch, 'vocabulary.txt');
  const [ms] = time(() => makeGraph(graph, vocabulary));
  console.log(`graph file: 6,000 lines of 200 neighbours, ${(fs.statSync(graph).size / 1e6).toFixed(1)} MB (made in ${ms.toFixed(0)} ms)`);
} else {
  console.log(`graph file: ${graph}, ${(fs.statSync(graph).size / 1e6).toFixed(1)} MB`);
}
const lines = fs.readFileSync(graph, 'utf8').split('\n').filter(Boolean);
// A word from the middle of the file that lists neighbours.
const middle = Math.floor(lines.length / 2);
const listed = lines.slice(middle).concat(lines.slice(0, middle)).find((l) => l.split(',').length > 3);
const searched = listed.split(',')[0];
console.log(`searched: ${searched}, ${(listed.split(',').length - 3) / 2} neighbours`);

const report = path.join(scratch, 'report.html');
const reportArgs = ['report', '--graph', graph, '--out', report, '--quiet'];
if (vocabulary) reportArgs.push('--vocabulary', vocabulary);
const [writeMs, done] = time(() => spawnSync(tool, reportArgs, { encoding: 'utf8' }));
if (done.status !== 0) {
  console.error(done.stderr);
  process.exit(1);
}
const bytes = fs.statSync(report).size;
console.log(`report: ${(bytes / 1e6).toFixed(2)} MB (target under 10 MB), written in ${writeMs.toFixed(0)} ms`);

const executable = findChromium();
if (!executable) {
  console.error('no chromium: set GK_CHROMIUM or put chromium on PATH');
  process.exit(1);
}
const browser = await launchChromium(executable);
// Two clocks. The page's: from navigation start to the end of its script
// (data-ready), and from Enter to the first frame drawn after the answer.
// The driver's: the same steps as a test drives them, round trips included.
// A blank page, opened the same way, shows what the machine itself takes.
const results = [];
async function openPage(url) {
  const context = await browser.newContext({ offline: true, viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const start = Date.now();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return { context, page, driverOpen: Date.now() - start };
}
const blank = path.join(scratch, 'blank.html');
fs.writeFileSync(blank, '<!doctype html><meta charset="utf-8"><body data-ready="true"><p>blank</p></body>');
const blankTimes = [];
for (let run = 0; run < runs; ++run) {
  const { context, driverOpen } = await openPage(pathToFileURL(blank).href);
  blankTimes.push(driverOpen);
  await context.close();
}
for (let run = 0; run < runs; ++run) {
  const { context, page, driverOpen } = await openPage(pathToFileURL(report).href);
  const open = await page.evaluate(() => performance.getEntriesByName('gk-ready')[0].startTime);
  const search = await page.evaluate((w) => new Promise((resolve) => {
    const input = document.getElementById('search');
    const start = performance.now();
    input.value = w;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
  }), searched);
  if (await page.textContent('#centre-word') !== searched) throw new Error(`the page did not show ${searched}`);
  // The same search as a test types it, on the word shown before.
  await page.fill('#search', '');
  const driverStart = Date.now();
  await page.fill('#search', searched);
  await page.press('#search', 'Enter');
  await page.waitForSelector('#neighbours li[data-word]');
  const driverSearch = Date.now() - driverStart;
  results.push({ open: Math.round(open), search: Math.round(search), total: Math.round(open + search),
                 driverOpen, driverSearch, driverTotal: driverOpen + driverSearch });
  await context.close();
}
await browser.close();
if (args.includes('--keep')) console.log(`files kept in ${scratch}`);
else fs.rmSync(scratch, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (what, xs) => console.log(`${what.padEnd(40)} median ${String(median(xs)).padStart(5)} ms, worst ${String(Math.max(...xs)).padStart(5)} ms`);
console.log(`over ${runs} runs, a new browser context each:`);
line('page clock: open (to the end of its script)', results.map((r) => r.open));
line('page clock: search (Enter to next frame)', results.map((r) => r.search));
line('page clock: open + search', results.map((r) => r.total));
line('driver: open', results.map((r) => r.driverOpen));
line('driver: search typed', results.map((r) => r.driverSearch));
line('driver: open + search', results.map((r) => r.driverTotal));
line('driver: a blank page opens', blankTimes);
const worst = Math.max(...results.map((r) => r.total));
console.log(`open + search on the page's clock: worst ${worst} ms (target under 1000 ms); page ${bytes < 10e6 ? 'under' : 'OVER'} 10 MB`);
process.exit(bytes < 10e6 && worst < 1000 ? 0 : 1);
