// The HTML report in a real browser: Debian's chromium, headless, driven by
// playwright-core, with the network off. The demo makes the page from a
// slice of the Brown sample; a second page from a handmade graph file holds
// words that markup would break on and counts past 32 bits.
//
//   node report_browser_test.mjs TOOL [SCREENSHOT.png]
//
// Exit 77 (skipped) when there is no chromium: $GK_CHROMIUM, else chromium
// on PATH. $GK_PYTHON, an interpreter with numpy and scipy (ctest gives the
// Python tests' environment), holds the page's PPMI against the package's.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, after, before } from 'node:test';
import { pathToFileURL } from 'node:url';

import { findChromium, launchChromium, nodePackage } from './chromium.mjs';

const { PNG } = nodePackage('pngjs');

const [given, screenshotPath] = process.argv.slice(2);
const tool = given && path.resolve(given);  // also from other folders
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

function run(args, cwd = undefined) {
  const done = spawnSync(tool, args, { encoding: 'utf8', cwd });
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
    assert.equal(printed, Number(count).toLocaleString('en-US'), `${what}: ${count} printed as ${printed}`);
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
  const centreOfCell = await page.evaluate(([r, c]) => {
    const heat = JSON.parse(document.getElementById('gk-data').textContent).heatmap;
    const svg = document.getElementById('gk-heatmap');
    svg.scrollIntoView();
    const point = new DOMPoint(heat.x + (c + 0.5) * heat.cell, heat.y + (r + 0.5) * heat.cell)
      .matrixTransform(svg.getScreenCTM());
    return { x: point.x, y: point.y };
  }, [0, 1]);
  await page.mouse.move(centreOfCell.x, centreOfCell.y);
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

// A small block with every case the measure has to get right: a neighbour
// listed twice on a line (the first listing counts), a word's second line
// (passed over), neighbours without a line (no marginal, so no PPMI), a word
// without neighbours; words a CSV must quote or keep from being a formula.
// m(a) = 9 + 4 + 3 + 2 + 6 = 24, m(b) = 9 + 2 = 11, m(c) = 4 + 2 = 6, N = 41.
const controlsGraph =
  'a,<START>,b,9,c,4,b,5,x,3,q"u,2,=cmd,6,<END>\n' +
  'b,<START>,a,9,c,2,<END>\n' +
  'c,<START>,a,4,b,2,<END>\n' +
  'e,<START>,<END>\n' +
  'b,<START>,a,100,<END>\n';

async function setKind(page, kind) {
  await page.selectOption('#value-kind', kind);
}
async function setMinimum(page, n) {
  await page.fill('#min-count', String(n));
}
const legend = (page) => page.$$eval('#width-legend .sample', (items) =>
  items.map((s) => [Number(s.dataset.width), Number(s.dataset.value)]));
const networkWords = (page) => page.$$eval('#network .node', (gs) => gs.map((g) => g.dataset.word));
const linkWidths = (page) => page.$$eval('#network line.link', (ls) => ls.map((l) => Number(l.getAttribute('stroke-width'))));

// The CSV the export link holds, and the one it downloads.
async function exported(page) {
  const href = await page.getAttribute('#export-csv', 'href');
  assert.match(href, /^data:text\/csv;charset=utf-8,/);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]);
  const file = await download.path();
  const text = fs.readFileSync(file, 'utf8');
  assert.equal(text, decodeURIComponent(href.slice(href.indexOf(',') + 1)));
  return { text, name: download.suggestedFilename() };
}

test('the controls: counts or PPMI, a minimum count, the legend, search feedback and the CSV', async () => {
  fs.writeFileSync(path.join(scratch, 'controls.txt'), controlsGraph);
  run(['report', '--graph', 'controls.txt', '--out', 'controls.html', '--quiet'], scratch);
  const { page, requests, errors, url } = await open(path.join(scratch, 'controls.html'));
  // The summary shows the path as given, not made absolute.
  assert.equal(await page.textContent('table.summary code'), 'controls.txt');

  await chooseByTyping(page, 'a', 'a');
  const line = lineOf(path.join(scratch, 'controls.txt'), 'a');
  expectBars(await shownBars(page, 'neighbours'), line, 'a by count: the line as it is');
  assert.deepEqual(await legend(page), [[1, 2], [9, 9]], 'the thinnest line is the count 2, the thickest 9');
  assert.match(await page.textContent('#width-legend'), /^line width by count:/);

  // PPMI: the pairs that have one, largest first, as the tool's measure has them.
  await setKind(page, 'ppmi');
  const tsv = run(['associations', '--graph', path.join(scratch, 'controls.txt'), '--measure', 'ppmi', '--quiet']);
  const tool = tsv.split('\n').slice(1).filter(Boolean).map((r) => r.split('\t')).filter(([w]) => w === 'a');
  const bars = await page.$$eval('#neighbours li[data-word]', (lis) =>
    lis.map((li) => [li.dataset.word, li.dataset.count, Number(li.dataset.ppmi), li.querySelector('.count').textContent]));
  assert.deepEqual(bars.map(([w, c]) => [w, c]), tool.map(([, n, c]) => [n, c]), 'a by PPMI');
  for (const [[w, , v, printed], [, , , want]] of bars.map((b, k) => [b, tool[k]])) {
    assert.ok(Math.abs(v - Number(want)) <= 1e-12 * Math.max(1, Math.abs(want)), `${w}: ${v} against ${want}`);
    assert.equal(printed, v.toFixed(3));
  }
  assert.match(await page.textContent('#neighbours-note'), /^by PPMI.*; 3 without a line of their own left out$/);
  assert.deepEqual(await networkWords(page), ['a', ...tool.map(([, n]) => n)]);
  const ppmiLegend = await legend(page);
  assert.match(await page.textContent('#width-legend'), /^line width by PPMI:/);
  assert.deepEqual(ppmiLegend.map(([w]) => w), [1, 9]);
  assert.deepEqual(ppmiLegend.map(([, v]) => v).sort(), [Math.min(...bars.map((b) => b[2])), Math.max(...bars.map((b) => b[2]))].sort());
  // The CSV of the shown table, by PPMI.
  let csv = await exported(page);
  assert.equal(csv.name, 'a-neighbours.csv');
  assert.equal(csv.text, 'rank,neighbour,count,ppmi\r\n' +
    bars.map(([w, c, v], k) => `${k + 1},${w},${c},${v}\r\n`).join(''));

  // A minimum count: by PPMI only b (9) is left; by count both of b's listings.
  await setMinimum(page, 5);
  assert.deepEqual((await shownBars(page, 'neighbours')).map(([w, c]) => [w, c]), [['b', '9'], ['=cmd', '6']].filter(([w]) => tool.some(([, n]) => n === w)));
  await setKind(page, 'count');
  expectBars(await shownBars(page, 'neighbours'), line.filter(([, c]) => Number(c) >= 5), 'a by count, at least 5');
  assert.deepEqual(await networkWords(page), ['a', 'b', '=cmd'], 'a listed twice is drawn once');
  assert.match(await page.textContent('#neighbours-note'), /counted 5 times or more/);
  assert.deepEqual(await legend(page), [[1, 6], [9, 9]]);
  // Counted and quoted as a spreadsheet needs it: the quote doubled, the formula kept text.
  csv = await exported(page);
  assert.equal(csv.text, 'rank,neighbour,count,ppmi\r\n' +
    `1,b,9,${bars.find(([w]) => w === 'b')[2]}\r\n2,b,5,\r\n3,'=cmd,6,\r\n`);
  await setMinimum(page, 100);
  assert.equal(await page.textContent('#neighbours li.empty'), 'no neighbour counted 100 times or more');
  assert.deepEqual(await networkWords(page), ['a']);
  assert.equal(await page.textContent('#width-legend'), 'no lines');
  await setMinimum(page, 1);
  await setKind(page, 'ppmi');
  csv = await exported(page);
  assert.ok(!csv.text.includes('q"u'), 'no PPMI for a word without a line');
  await setKind(page, 'count');
  csv = await exported(page);
  assert.ok(csv.text.includes('5,"q""u",2,\r\n'), csv.text);

  // A word without neighbours, either way.
  await chooseByTyping(page, 'e', 'e');
  assert.equal(await page.textContent('#neighbours li.empty'), 'lists no words');
  await setKind(page, 'ppmi');
  assert.equal(await page.textContent('#neighbours li.empty'), 'lists no words');
  assert.equal((await exported(page)).text, 'rank,neighbour,count,ppmi\r\n');

  // A search that finds nothing says so, and says no more once a word is found.
  await page.fill('#search', '');
  await page.type('#search', 'zz');
  assert.equal(await page.textContent('#search-note'), 'no word of the vocabulary starts with "zz"');
  await page.press('#search', 'Enter');
  assert.equal(await page.textContent('#search-note'), '"zz" is not in the vocabulary');
  assert.equal(await centre(page), 'e', 'the shown word stays');
  await chooseByTyping(page, 'b', 'b');
  assert.equal(await page.isHidden('#search-note'), true);

  assert.deepEqual(errors, []);
  assert.deepEqual(requests, [url], 'the page asks for nothing but itself');
});

test('the page\'s PPMI is the Python package\'s on the same block', { skip: !process.env.GK_PYTHON && 'no $GK_PYTHON' }, async () => {
  // A block of 120 words with counts from a fixed sequence, and the small one
  // with the edge cases.
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  const lines = [];
  for (let w = 0; w < 120; ++w) {
    const pairs = [];
    for (let k = 0; k < 25; ++k) pairs.push([`w${next() % 140}`, 5 + (next() % 400)]);
    pairs.sort((p, q) => q[1] - p[1]);
    lines.push(`w${w},<START>,${pairs.flat().join(',')},<END>`);
  }
  const files = { 'random.txt': lines.join('\n') + '\n', 'edges.txt': controlsGraph };
  for (const [name, text] of Object.entries(files)) {
    const graph = path.join(scratch, name), report = graph.replace(/\.txt$/, '.html');
    fs.writeFileSync(graph, text);
    run(['report', '--graph', graph, '--out', report, '--quiet']);
    const reference = spawnSync(process.env.GK_PYTHON, [path.join(path.dirname(new URL(import.meta.url).pathname), 'ppmi_reference.py'), graph],
      { encoding: 'utf8', env: { ...process.env, PYTHONPATH: path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../python') } });
    assert.equal(reference.status, 0, reference.stderr);
    const expected = JSON.parse(reference.stdout);
    const { page, errors } = await open(report);
    await setKind(page, 'ppmi');
    let compared = 0;
    // Every third word of the large block (each word costs a network's layout).
    for (const word of Object.keys(expected).filter((_, k) => name !== 'random.txt' || k % 3 === 0)) {
      await page.evaluate((w) => { location.hash = '#' + encodeURIComponent(w); }, word);
      await page.waitForFunction((w) => document.getElementById('centre-word').textContent === w, word);
      const shown = await shownBars(page, 'neighbours');
      const values = await page.$$eval('#neighbours li[data-word]', (lis) => lis.map((li) => [li.dataset.word, Number(li.dataset.ppmi)]));
      assert.deepEqual(values.map(([w]) => w).sort(), Object.keys(expected[word]).sort(), `${name}: ${word}`);
      assert.equal(shown.length, values.length);
      for (const [n, v] of values) {
        const want = expected[word][n];
        assert.ok(Math.abs(v - want) <= 1e-12 * Math.max(1, Math.abs(want)), `${name}: ${word}, ${n}: ${v} against ${want}`);
        ++compared;
      }
      const ranked = values.map(([, v]) => v);
      assert.deepEqual(ranked, [...ranked].sort((p, q) => q - p), `${name}: ${word} by PPMI, largest first`);
    }
    assert.ok(compared > (name === 'random.txt' ? 500 : 5), `${name}: ${compared} values compared`);
    assert.deepEqual(errors, []);
  }
});
