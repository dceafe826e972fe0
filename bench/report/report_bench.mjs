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
const searched = lines[Math.floor(lines.length / 2)].split(',')[0];  // a word from the middle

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
const results = [];
for (let run = 0; run < runs; ++run) {
  // A new context each time: nothing cached from the run before.
  const context = await browser.newContext({ offline: true, viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const start = Date.now();
  await page.goto(pathToFileURL(report).href);
  await page.waitForSelector('body[data-ready="true"]');
  const opened = Date.now();
  await page.fill('#search', searched);
  await page.press('#search', 'Enter');
  await page.waitForFunction((w) => document.getElementById('centre-word').textContent === w &&
                                    document.querySelector('#neighbours li[data-word]') !== null, searched);
  const answered = Date.now();
  results.push({ open: opened - start, search: answered - opened, total: answered - start });
  await context.close();
}
await browser.close();
if (args.includes('--keep')) console.log(`files kept in ${scratch}`);
else fs.rmSync(scratch, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const key of ['open', 'search', 'total']) {
  const xs = results.map((r) => r[key]);
  console.log(`${key.padEnd(6)} median ${median(xs)} ms, worst ${Math.max(...xs)} ms over ${runs} runs`);
}
const worst = Math.max(...results.map((r) => r.total));
console.log(`open + search: worst ${worst} ms (target under 1000 ms); page ${bytes < 10e6 ? 'under' : 'OVER'} 10 MB`);
process.exit(bytes < 10e6 && worst < 1000 ? 0 : 1);
