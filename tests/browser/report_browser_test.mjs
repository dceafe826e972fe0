// The HTML report in a real browser: Debian's chromium, headless, driven by
// playwright-core, with the network off. The demo makes the page from a
// slice of the Brown sample; a second page from a handmade graph file holds
// words that markup would break on and counts past 32 bits.
//
//   node report_browser_test.mjs TOOL [SCREENSHOT.png]
//
// Exit 77 (skipped) when there is no chromium: $GK_CHROMIUM, else chromium
// on PATH.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, after, before } from 'node:test';
import { pathToFileURL } from 'node:url';

import { findChromium, launchChromium, nodePackage } from './chromium.mjs';

const { PNG } = nodePackage('pngjs');

const [tool, screenshotPath] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node report_browser_test.mjs TOOL [SCREENSHOT.png]');
  process.exit(2);
}

const executablePath = findChromium();
if (!executablePath) {
  console.log('SKIPPED: no chromium (set GK_CHROMIUM or put chromium on PATH; scripts/install-deps.sh installs it)');
  process.exit(77);
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gk-browser-'));
let browser;

function run(args) {
  const done = spawnSync(tool, args, { encoding: 'utf8' });
  assert.equal(done.status, 0, `${tool} ${args.join(' ')}:\n${done.stdout}${done.stderr}`);
  return done.stdout;
}

// The line of word in a file of graph file lines, as [neighbour, count] pairs.
function lineOf(file, word) {
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const fields = line.split(',');
    if (fields[0] !== word) continue;
    const pairs = [];
    for (let i = 2; i + 1 < fields.length - 1; i += 2) pairs.push([fields[i], fields[i + 1]]);
    return pairs;
  }
  return null;
}

// A page of its own, offline, that keeps every request and console error.
async function open(file) {
  const context = await browser.newContext({ offline: true, viewport: { width: 1280, height: 900 } });
  const requests = [], errors = [];
  await context.route('**/*', (route) =>
    route.request().url().startsWith('file:') ? route.continue() : route.abort());
  context.on('request', (r) => requests.push(r.url()));
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  const url = pathToFileURL(file).href;
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');
  return { page, requests, errors, url };
}

const centre = (page) => page.textContent('#centre-word');

// Moves the mouse onto the heat map's cell of row word and column word; the
// cell's centre on the screen.
async function hoverHeatCell(page, row, column) {
  const centreOfCell = await page.evaluate(([rowWord, columnWord]) => {
    const data = JSON.parse(document.getElementById('gk-data').textContent), heat = data.heatmap;
    const [r, c] = [rowWord, columnWord].map((w) => heat.words.indexOf(data.words.indexOf(w)));
    const svg = document.getElementById('gk-heatmap');
    svg.scrollIntoView();
    const point = new DOMPoint(heat.x + (c + 0.5) * heat.cell, heat.y + (r + 0.5) * heat.cell)
      .matrixTransform(svg.getScreenCTM());
    return { x: point.x, y: point.y };
  }, [row, column]);
  await page.mouse.move(centreOfCell.x, centreOfCell.y);
  return centreOfCell;
}

// Bars as shown, all of them (a long line shows its first ones until asked):
// [word, count] from the data attributes, and the counts as printed.
async function shownBars(page, list) {
  const more = await page.$(`#${list} li.more button`);
  if (more) await more.click();
  return page.$$eval(`#${list} li[data-word]`, (items) =>
    items.map((li) => [li.dataset.word, li.dataset.count, li.querySelector('.count').textContent]));
}

function expectBars(shown, line, what) {
  assert.deepEqual(shown.map(([w, c]) => [w, c]), line, what);
  for (const [, count, printed] of shown)
    assert.equal(printed, BigInt(count).toLocaleString('en-US'), `${what}: ${count} printed as ${printed}`);
}

async function chooseByTyping(page, typed, word) {
  await page.fill('#search', '');
  await page.type('#search', typed);
  await page.waitForSelector(`#suggestions li[data-word="${CSS.escape(word)}"]`);
  await page.press('#search', 'Enter');
  await page.waitForFunction((w) => document.getElementById('centre-word').textContent === w, word);
}

// The selector engine needs the word quoted for CSS.
const CSS = { escape: (s) => s.replace(/["\\]/g, '\\$&') };

before(async () => {
  browser = await launchChromium(executablePath);
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('the demo report answers a search with the graph file\'s line and recentres on a click', async () => {
  const out = path.join(scratch, 'demo');
  const listing = run(['demo', '--files', '40', '--words', '1000', '--out', out, '--quiet']);
  const files = listing.slice(listing.indexOf(`\nfiles in ${out}/:\n`));
  assert.match(files, /^\nfiles in [^\n]+\n {2}report\.html /, 'the report is listed first');
  const report = path.join(out, 'report.html');

  const { page, requests, errors, url } = await open(report);
  await chooseByTyping(page, 'jury', 'jury');
  const jury = lineOf(path.join(out, 'graph.txt'), 'jury');
  assert.ok(jury && jury.length > 0, 'jury lists neighbours in the demo graph');
  expectBars(await shownBars(page, 'neighbours'), jury, 'neighbours of jury');
  const context = lineOf(path.join(out, 'context_table.txt'), 'jury');
  if (context) expectBars(await shownBars(page, 'context'), context, 'context words of jury');

  // The network: jury in the middle, its top neighbours around it.
  const nodes = await page.$$eval('#network .node', (gs) => gs.map((g) => [g.getAttribute('class'), g.dataset.word]));
  assert.deepEqual(nodes[0], ['node centre', 'jury']);
  assert.deepEqual(nodes.slice(1).map(([, w]) => w), jury.slice(0, 12).map(([w]) => w));
  const [first] = jury[0];
  await page.click(`#network .node.neighbour[data-word="${CSS.escape(first)}"]`);
  await page.waitForFunction((w) => document.getElementById('centre-word').textContent === w, first);
  assert.equal(await page.$eval('#network .node.centre', (g) => g.dataset.word), first);
  assert.equal(await page.inputValue('#search'), first);
  expectBars(await shownBars(page, 'neighbours'), lineOf(path.join(out, 'graph.txt'), first),
             `neighbours of ${first}`);

  // Completion by keyboard: the first suggestion for "presid", then a look.
  await page.fill('#search', '');
  await page.type('#search', 'presid');
  await page.waitForSelector('#suggestions li[data-word="president"]');
  const suggested = await page.$$eval('#suggestions li', (lis) => lis.map((li) => li.dataset.word));
  assert.ok(suggested.every((w) => w.startsWith('presid')), suggested.join(' '));
  await page.press('#search', 'ArrowDown');
  await page.press('#search', 'Enter');
  await page.waitForFunction((w) => document.getElementById('centre-word').textContent === w, suggested[0]);
  expectBars(await shownBars(page, 'neighbours'), lineOf(path.join(out, 'graph.txt'), suggested[0]),
             `neighbours of ${suggested[0]}`);

  // The heat map: a cell's count on hover, as the row's line lists it; a
  // click shows the row's word.
  const graphLines = fs.readFileSync(path.join(out, 'graph.txt'), 'utf8').split('\n');
  const [row, column] = [graphLines[0].split(',')[0], graphLines[1].split(',')[0]];
  const listed = lineOf(path.join(out, 'graph.txt'), row).find(([w]) => w === column);
  const centreOfCell = await hoverHeatCell(page, row, column);
  assert.equal(await page.textContent('#heat-tip'),
               `${row}, ${column}: ${Number(listed ? listed[1] : 0).toLocaleString('en-US')}`);
  await page.mouse.click(centreOfCell.x, centreOfCell.y);
  await page.waitForFunction((w) => document.getElementById('centre-word').textContent === w, row);
  await chooseByTyping(page, suggested[0], suggested[0]);

  await page.evaluate(() => window.scrollTo(0, 0));
  await page.mouse.move(0, 0);  // no hover left on the network
  const picture = await page.screenshot();
  if (screenshotPath) fs.writeFileSync(screenshotPath, picture);
  const png = PNG.sync.read(picture);
  const colours = new Set();
  let ink = 0;
  for (let i = 0; i < png.data.length; i += 4) {
    const [r, g, b] = png.data.subarray(i, i + 3);
    colours.add((r << 16) | (g << 8) | b);
    if (r + g + b < 600) ++ink;
  }
  assert.ok(colours.size > 100, `a screenshot of ${colours.size} colours`);
  assert.ok(ink > png.width * png.height * 0.05, `${ink} pixels of ink in ${png.width} x ${png.height}`);

  assert.deepEqual(errors, []);
  assert.deepEqual(requests, [url], 'the page asks for nothing but itself');
});

test('words that markup would break on, empty words and counts past 32 bits come through as in the file', async () => {
  const graph = path.join(scratch, 'tricky.txt'), report = path.join(scratch, 'tricky.html');
  const big = String(2 ** 40 + 4);
  const many = Array.from({ length: 60 }, (_, i) => [`n${i}`, String(100 - i)]);
  fs.writeFileSync(graph,
    `café,<START>,</script>,${big},a&b"c,300,,7,<END>\n` +
    `</script>,<START>,café,${big},<END>\n` +
    `a&b"c,<START>,<END>\n` +
    `many,<START>,${many.flat().join(',')},<END>\n`);
  run(['report', '--graph', graph, '--out', report, '--quiet']);
  const { page, requests, errors, url } = await open(report);
  await chooseByTyping(page, 'caf', 'café');
  // An empty word (a sample item that began with a NUL byte) is a neighbour too.
  expectBars(await shownBars(page, 'neighbours'), [['</script>', big], ['a&b"c', '300'], ['', '7']], 'café');
  await page.click('#neighbours li[data-word="</script>"] a.word');
  await page.waitForFunction(() => document.getElementById('centre-word').textContent === '</script>');
  expectBars(await shownBars(page, 'neighbours'), [['café', big]], '</script>');
  assert.equal(await page.isHidden('#context-panel'), true, 'no context table given');

  // A long line: its first 50 bars, the rest when asked for.
  await chooseByTyping(page, 'many', 'many');
  assert.equal(await page.$$eval('#neighbours li[data-word]', (lis) => lis.length), 50);
  assert.equal(await page.textContent('#neighbours li.more button'), 'show all 60');
  expectBars(await shownBars(page, 'neighbours'), many, 'many');
  assert.deepEqual(errors, []);
  assert.deepEqual(requests, [url]);
});

test('counts up to 2^63 - 1 are shown digit for digit in the bars, the network and the heat map', async () => {
  const graph = path.join(scratch, 'large.txt'), report = path.join(scratch, 'large.html');
  // 2^63 - 1, the largest count a graph file holds, and 2^53 + 1, the first
  // that a double rounds.
  const largest = '9223372036854775807', odd = '9007199254740993';
  fs.writeFileSync(graph,
    `max,<START>,next,${largest},odd,${odd},small,10,<END>\n` +
    `next,<START>,max,${largest},<END>\n` +
    `odd,<START>,max,${odd},<END>\n` +
    `small,<START>,max,10,<END>\n`);
  run(['report', '--graph', graph, '--out', report, '--quiet']);
  const { page, requests, errors, url } = await open(report);
  await chooseByTyping(page, 'max', 'max');
  expectBars(await shownBars(page, 'neighbours'), [['next', largest], ['odd', odd], ['small', '10']], 'max');
  const edges = await page.$$eval('#network title', (titles) => titles.map((t) => t.textContent));
  assert.ok(edges.includes('max – next: 9,223,372,036,854,775,807'), edges.join('; '));
  assert.ok(edges.includes('max – odd: 9,007,199,254,740,993'), edges.join('; '));
  for (const [column, printed] of [['next', '9,223,372,036,854,775,807'], ['odd', '9,007,199,254,740,993']]) {
    await hoverHeatCell(page, 'max', column);
    assert.equal(await page.textContent('#heat-tip'), `max, ${column}: ${printed}`);
  }
  assert.deepEqual(errors, []);
  assert.deepEqual(requests, [url]);
});
