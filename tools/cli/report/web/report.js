// The report page: search with completion, a word's neighbours and context
// words as ranked bars, and a network of the word and its top neighbours.
// Everything it shows comes from the data block the tool wrote into the page.
(function () {
  'use strict';
  performance.mark('gk-script');  // marks on the page's clock, for bench/report

  const $ = (id) => document.getElementById(id);
  const data = JSON.parse($('gk-data').textContent);
  const words = data.words;
  const indexOf = new Map(words.map((w, i) => [w, i]));

  performance.mark('gk-parsed');
  // A line's pairs come as base64 of unsigned LEB128 numbers, word and count
  // each; an index in the data gives for each line its word, where its pairs
  // start and how many. A line is read when it is shown. The first line of a
  // word is its line, as the tool's own look-ups take it.
  function bytesOf(base64) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(base64);
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function lineTable(base64, index) {
    const bytes = bytesOf(base64);
    let at = 0;
    function next() {
      let value = 0, scale = 1, b;
      do {
        b = bytes[at++];
        value += (b & 0x7f) * scale;  // not shifts: counts may pass 32 bits
        scale *= 128;
      } while (b & 0x80);
      return value;
    }
    const starts = new Map(), order = [];
    for (let i = 0; i + 2 < index.length; i += 3) {
      const word = index[i];
      if (!starts.has(word)) {
        starts.set(word, { at: index[i + 1], n: index[i + 2] });
        order.push(word);
      }
    }
    const decoded = new Map();
    return {
      order,
      has: (word) => starts.has(word),
      size: (word) => (starts.has(word) ? starts.get(word).n : 0),
      get(word) {
        if (decoded.has(word)) return decoded.get(word);
        const start = starts.get(word);
        if (!start) return undefined;
        at = start.at;
        const neighbours = new Array(start.n), counts = new Array(start.n);
        for (let i = 0; i < start.n; ++i) {
          neighbours[i] = next();
          counts[i] = next();
        }
        const line = { neighbours, counts };
        decoded.set(word, line);
        return line;
      },
    };
  }

  const graph = lineTable($('gk-graph').content.textContent, data.graphIndex);
  const context = data.contextIndex === null ? null
    : lineTable($('gk-context').content.textContent, data.contextIndex);

  // Completion candidates: the vocabulary in its order, then row words of
  // the graph file and the context table that it lacks.
  const candidates = [];
  {
    const seen = new Set();
    const add = (i) => { if (!seen.has(i)) { seen.add(i); candidates.push(i); } };
    for (let i = 0; i < data.vocabularyWords; ++i) add(i);
    graph.order.forEach(add);
    if (context) context.order.forEach(add);
  }
  const rankOf = new Map(candidates.map((w, r) => [w, r + 1]));

  // PPMI of the graph file's block, from the marginals the tool wrote:
  // m(w), the sum of w's first line (a neighbour listed twice counting
  // once), and N, the sum of them all; ln(c N / (m(i) m(j))), at least 0,
  // for pairs whose marginals are both above 0 (none for the others).
  const marginals = data.marginals, total = data.total;
  function ppmiOf(row, column, count) {
    const mi = marginals[row], mj = marginals[column];
    if (!(count > 0 && mi > 0 && mj > 0)) return null;
    return Math.max(Math.log(count * total / (mi * mj)), 0);
  }
  performance.mark('gk-decoded');

  const format = new Intl.NumberFormat('en-US').format;
  const kindChoice = $('value-kind'), minChoice = $('min-count');
  const byPpmi = () => kindChoice.value === 'ppmi';
  function minCount() {
    const n = Math.floor(Number(minChoice.value));
    return Number.isFinite(n) && n > 1 ? n : 1;
  }
  const formatValue = (pair) => (byPpmi() ? pair.ppmi.toFixed(3) : format(pair.count));

  // What a word's line shows: its pairs counted at least the minimum, each
  // with its count and PPMI (a later listing of a neighbour has none: the
  // block holds the first). By count in the order of the line; by PPMI the
  // pairs that have one, largest first, equal values in the order of the
  // line, and how many had none.
  function shownPairs(row) {
    const line = graph.get(row);
    if (!line) return null;
    const min = minCount(), ppmi = byPpmi();
    const pairs = [], seen = new Set();
    let unmeasured = 0;
    for (let k = 0; k < line.neighbours.length; ++k) {
      const id = line.neighbours[k], count = line.counts[k];
      const first = !seen.has(id);
      seen.add(id);
      if (count < min) continue;
      const value = first ? ppmiOf(row, id, count) : null;
      if (ppmi && value === null) {
        if (first) ++unmeasured;
        continue;
      }
      pairs.push({ id, count, ppmi: value });
    }
    if (ppmi) pairs.sort((a, b) => b.ppmi - a.ppmi);
    return { pairs, listed: line.neighbours.length, unmeasured };
  }
  // A context table's line as bars: its counts as they are.
  const countPairs = (line) => line && {
    pairs: line.neighbours.map((id, k) => ({ id, count: line.counts[k], ppmi: null })),
    listed: line.neighbours.length, unmeasured: 0, counts: true,
  };

  // --- search ----------------------------------------------------------------

  const search = $('search'), list = $('suggestions');
  const maxSuggestions = 10;
  let suggestions = [], highlighted = -1;

  function matches(query) {
    const out = [];
    if (!query) return out;
    for (const i of candidates) {
      if (words[i].startsWith(query)) {
        out.push(i);
        if (out.length === maxSuggestions) break;
      }
    }
    return out;
  }

  function showSuggestions() {
    list.replaceChildren();
    suggestions.forEach((w, k) => {
      const li = document.createElement('li');
      li.setAttribute('role', 'option');
      li.setAttribute('aria-selected', String(k === highlighted));
      li.dataset.word = words[w];
      const name = document.createElement('span');
      name.textContent = words[w];
      const rank = document.createElement('span');
      rank.className = 'rank';
      rank.textContent = graph.has(w) ? '#' + rankOf.get(w) : 'no line';
      li.append(name, rank);
      li.addEventListener('mousedown', (e) => { e.preventDefault(); choose(words[w]); });
      list.append(li);
    });
    list.hidden = suggestions.length === 0;
    search.setAttribute('aria-expanded', String(!list.hidden));
  }

  function hideSuggestions() {
    suggestions = [];
    highlighted = -1;
    showSuggestions();
  }

  const searchNote = $('search-note');
  function note(text) {
    searchNote.textContent = text;
    searchNote.hidden = !text;
  }

  function choose(word) {
    note('');
    search.value = word;
    hideSuggestions();
    select(word);
  }

  // No suggestion is highlighted until the arrow keys move to one: Enter takes
  // the highlighted suggestion, else the word typed, else the first suggestion.
  search.addEventListener('input', () => {
    const query = search.value.trim().toLowerCase();
    suggestions = matches(query);
    note(query && !suggestions.length ? `no word of the vocabulary starts with "${query}"` : '');
    highlighted = -1;
    showSuggestions();
  });
  search.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!suggestions.length) return;
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : suggestions.length - 1;
      highlighted = highlighted < 0 && step !== 1 ? suggestions.length - 1
                                                 : (highlighted + step) % suggestions.length;
      showSuggestions();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const typed = search.value.trim().toLowerCase();
      if (highlighted >= 0) choose(words[suggestions[highlighted]]);
      else if (indexOf.has(typed)) choose(typed);
      else if (suggestions.length) choose(words[suggestions[0]]);
      else if (typed) note(`"${typed}" is not in the vocabulary`);
    } else if (e.key === 'Escape') {
      hideSuggestions();
    }
  });
  search.addEventListener('blur', hideSuggestions);

  // --- a word's lines as bars ------------------------------------------------

  // Bars for the first few words of a line; the rest on asking, as long
  // lists cost the page more to lay out than a reader looks at.
  const kFirstBars = 50;

  function bars(target, shown, limit = kFirstBars) {
    target.replaceChildren();
    if (!shown || shown.pairs.length === 0) {
      const li = document.createElement('li');
      li.className = 'empty';
      li.textContent = !shown ? 'no line for this word'
        : shown.listed === 0 ? 'lists no words'
        : shown.counts ? 'lists no words'
        : byPpmi() && shown.unmeasured > 0 && minCount() === 1 ? 'no neighbour has a PPMI'
        : `no neighbour counted ${format(minCount())} times or more`;
      target.append(li);
      return;
    }
    const pairs = shown.pairs, ppmi = byPpmi() && !shown.counts;
    const valueOf = (p) => (ppmi ? p.ppmi : p.count);
    const n = Math.min(limit, pairs.length);
    let largest = 0;
    for (let k = 0; k < n; ++k) largest = Math.max(largest, valueOf(pairs[k]));
    if (!(largest > 0)) largest = 1;
    const items = document.createDocumentFragment();
    for (let k = 0; k < n; ++k) {
      const pair = pairs[k], word = words[pair.id];
      const li = document.createElement('li');
      li.dataset.word = word;
      li.dataset.count = String(pair.count);
      if (pair.ppmi !== null) li.dataset.ppmi = String(pair.ppmi);
      li.title = `count ${format(pair.count)}` + (pair.ppmi !== null ? `, PPMI ${pair.ppmi.toFixed(3)}` : '');
      const rank = document.createElement('span');
      rank.className = 'rank';
      rank.textContent = String(k + 1);
      const link = document.createElement('a');
      link.className = 'word';
      link.href = '#' + encodeURIComponent(word);
      link.textContent = word;
      const track = document.createElement('span');
      track.className = 'track';
      const fill = document.createElement('span');
      fill.className = 'fill';
      fill.style.width = (100 * valueOf(pair) / largest).toFixed(1) + '%';
      track.append(fill);
      const value = document.createElement('span');
      value.className = 'count';
      value.textContent = ppmi ? pair.ppmi.toFixed(3) : format(pair.count);
      li.append(rank, link, track, value);
      items.append(li);
    }
    if (n < pairs.length) {
      const li = document.createElement('li');
      li.className = 'more';
      const more = document.createElement('button');
      more.type = 'button';
      more.textContent = `show all ${format(pairs.length)}`;
      more.addEventListener('click', () => bars(target, shown, Infinity));
      li.append(more);
      items.append(li);
    }
    target.append(items);
  }

  // --- the shown word's table as CSV ------------------------------------------

  // A field as RFC 4180 has it; one that a spreadsheet would take for a
  // formula (=, +, -, @ first) is given a leading apostrophe, which shows it
  // as the text it is.
  function csvField(text) {
    let field = String(text);
    if (/^[=+\-@\t\r]/.test(field)) field = "'" + field;
    return /[",\r\n]/.test(field) ? '"' + field.replace(/"/g, '""') + '"' : field;
  }
  function exportCsv(word, shown) {
    const link = $('export-csv');
    const rows = [['rank', 'neighbour', 'count', 'ppmi']];
    if (shown) {
      shown.pairs.forEach((p, k) => rows.push([k + 1, words[p.id], p.count, p.ppmi === null ? '' : p.ppmi]));
    }
    const csv = rows.map((r) => r.map(csvField).join(',')).join('\r\n') + '\r\n';
    link.href = 'data:text/csv;charset=utf-8,' + encodeURIComponent(csv);
    link.download = (word.replace(/[^A-Za-z0-9_-]+/g, '_') || 'word') + '-neighbours.csv';
  }

  // A word of a bar list centres the view (one listener for all of them).
  for (const list of [$('neighbours'), $('context')]) {
    list.addEventListener('click', (e) => {
      const link = e.target.closest('a.word');
      if (!link) return;
      e.preventDefault();
      choose(link.closest('li').dataset.word);
    });
  }

  // --- the network -------------------------------------------------------------

  const svg = d3.select('#network');
  const sizeChoice = $('network-size');
  const kTicks = 160;
  // Drawn in a fixed frame that the page scales to the panel: nothing to
  // measure, so choosing a word never makes the page lay itself out twice.
  const networkSize = { width: 640, height: 440 };
  svg.attr('viewBox', `0 0 ${networkSize.width} ${networkSize.height}`);

  function network(centre) {
    const { width, height } = networkSize;
    svg.selectAll('*').remove();
    const shown = shownPairs(centre);
    const ppmi = byPpmi();
    const valueOf = (p) => (ppmi ? p.ppmi : p.count);
    // The first listing of each neighbour: a word listed twice is one node.
    const chosen = [], taken = new Set([centre]);
    for (const p of shown ? shown.pairs : []) {
      if (chosen.length === Number(sizeChoice.value)) break;
      if (!taken.has(p.id)) {
        taken.add(p.id);
        chosen.push(p);
      }
    }
    const top = chosen.map((p) => p.id);
    const nodes = [{ id: centre, centre: true, fx: width / 2, fy: height / 2 }]
      .concat(top.map((id) => ({ id, centre: false })));
    const inView = new Set(nodes.map((n) => n.id));
    // Links of the centre from its line, links among neighbours from theirs,
    // as the bars show them (the minimum count, PPMI where ranked by it); a
    // pair listed both ways keeps its larger value.
    const links = new Map();
    function link(a, b, value) {
      if (a === b || !inView.has(a) || !inView.has(b)) return;
      const key = a < b ? a + ':' + b : b + ':' + a;
      const known = links.get(key);
      if (!known || known.value < value) links.set(key, { source: a, target: b, value });
    }
    chosen.forEach((p) => link(centre, p.id, valueOf(p)));
    for (const id of top) {
      const own = shownPairs(id);
      if (!own) continue;
      own.pairs.forEach((p) => { if (p.id !== centre) link(id, p.id, valueOf(p)); });
    }
    const edges = [...links.values()];
    // Line width from 1 to 9 pixels: by the square root of the count, so
    // that the line's area follows the count; by PPMI itself.
    const scale = ppmi ? (v) => v : Math.sqrt;
    const scaled = edges.map((e) => scale(e.value));
    const low = Math.min(...scaled), high = Math.max(...scaled);
    const widthOf = (value) => (high > low ? 1 + 8 * (scale(value) - low) / (high - low) : 3);
    const shownValue = (v) => (ppmi ? v.toFixed(3) : format(v));
    legend(edges.length === 0 ? [] : high > low
      ? [[edges.reduce((m, e) => Math.min(m, e.value), Infinity), 1],
         [edges.reduce((m, e) => Math.max(m, e.value), -Infinity), 9]]
      : [[edges[0].value, 3]], ppmi ? 'PPMI' : 'count', shownValue);

    const labelWidth = (n) => 8 + 7.2 * words[n.id].length;
    const simulation = d3.forceSimulation(nodes)
      .force('link', d3.forceLink(edges).id((n) => n.id)
        .distance((e) => (e.source.centre || e.target.centre ? 130 : 90))
        .strength((e) => (e.source.centre || e.target.centre ? 0.7 : 0.05)))
      .force('charge', d3.forceManyBody().strength(-420))
      .force('collide', d3.forceCollide((n) => Math.max(18, labelWidth(n) / 2)))
      .force('x', d3.forceX(width / 2).strength(0.04))
      .force('y', d3.forceY(height / 2).strength(0.06))
      .alphaDecay(1 - Math.pow(0.001, 1 / kTicks))
      .stop();
    simulation.tick(kTicks);  // laid out at once: the view does not move under the reader
    const pad = 24;
    for (const n of nodes) {
      n.x = Math.max(pad + labelWidth(n) / 2, Math.min(width - pad - labelWidth(n) / 2, n.x));
      n.y = Math.max(pad, Math.min(height - pad, n.y));
    }

    svg.append('g').selectAll('line').data(edges).join('line')
      .attr('class', 'link')
      .attr('x1', (e) => e.source.x).attr('y1', (e) => e.source.y)
      .attr('x2', (e) => e.target.x).attr('y2', (e) => e.target.y)
      .attr('stroke-width', (e) => widthOf(e.value))
      .append('title').text((e) => `${words[e.source.id]} – ${words[e.target.id]}: ${shownValue(e.value)}`);
    const drawn = svg.append('g').selectAll('g').data(nodes).join('g')
      .attr('class', (n) => 'node ' + (n.centre ? 'centre' : 'neighbour'))
      .attr('data-word', (n) => words[n.id])
      .attr('transform', (n) => `translate(${n.x},${n.y})`);
    drawn.append('circle').attr('r', (n) => (n.centre ? 9 : 6));
    drawn.append('text').attr('text-anchor', 'middle').attr('dy', (n) => (n.centre ? -14 : -10))
      .text((n) => words[n.id]);
    drawn.filter((n) => !n.centre).on('click', (_, n) => choose(words[n.id]));
    if (top.length === 0) {
      svg.append('text').attr('x', width / 2).attr('y', height / 2 + 34).attr('text-anchor', 'middle')
        .attr('class', 'note').text('no neighbours to draw');
    }
  }

  // What the line widths stand for: the thinnest and the thickest line drawn
  // with their values (one width when all are equal).
  function legend(samples, what, shownValue) {
    const box = $('width-legend');
    box.replaceChildren();
    const label = document.createElement('span');
    label.textContent = samples.length ? `line width by ${what}:` : 'no lines';
    box.append(label);
    for (const [value, width] of samples) {
      const item = document.createElement('span');
      item.className = 'sample';
      item.dataset.width = String(width);
      item.dataset.value = String(value);
      const line = d3.create('svg').attr('width', 34).attr('height', 12);
      line.append('line').attr('x1', 2).attr('y1', 6).attr('x2', 32).attr('y2', 6).attr('stroke-width', width);
      item.append(line.node(), ` ${shownValue(value)}`);
      box.append(item);
    }
  }

  // --- choosing a word ---------------------------------------------------------

  let current = null;

  function select(word) {
    const i = indexOf.get(word);
    if (i === undefined) return;
    current = i;
    const line = graph.get(i);
    $('centre-word').textContent = word;
    $('centre-note').textContent = line
      ? `${format(line.neighbours.length)} neighbour${line.neighbours.length === 1 ? '' : 's'} listed`
      : 'no line in the graph file';
    const shown = shownPairs(i);
    const min = minCount();
    $('neighbours-note').textContent =
      (byPpmi() ? 'by PPMI of the graph file\'s counts, largest first' : 'in the graph file, largest count first') +
      (min > 1 ? `; counted ${format(min)} times or more` : '') +
      (shown && shown.unmeasured ? `; ${format(shown.unmeasured)} without a line of their own left out` : '');
    bars($('neighbours'), shown);
    exportCsv(word, shown);
    if (context) bars($('context'), countPairs(context.get(i)));
    network(i);
    history.replaceState(null, '', '#' + encodeURIComponent(word));
  }

  // --- the heat map: counts on hover, a row's word on click ----------------

  const heat = data.heatmap, heatSvg = $('gk-heatmap'), tip = $('heat-tip');
  function cellAt(e) {
    const point = new DOMPoint(e.clientX, e.clientY).matrixTransform(heatSvg.getScreenCTM().inverse());
    const n = heat.words.length;
    const c = Math.floor((point.x - heat.x) / heat.cell), r = Math.floor((point.y - heat.y) / heat.cell);
    return r >= 0 && r < n && c >= 0 && c < n ? { r, c, count: heat.counts[r * n + c] } : null;
  }
  if (heatSvg) {
    heatSvg.addEventListener('mousemove', (e) => {
      const cell = cellAt(e);
      if (!cell) {
        tip.hidden = true;
        return;
      }
      tip.textContent = `${words[heat.words[cell.r]]}, ${words[heat.words[cell.c]]}: ${format(cell.count)}`;
      const box = tip.parentElement.getBoundingClientRect();
      tip.style.left = `${e.clientX - box.left + tip.parentElement.scrollLeft + 14}px`;
      tip.style.top = `${e.clientY - box.top + tip.parentElement.scrollTop + 14}px`;
      tip.hidden = false;
    });
    heatSvg.addEventListener('mouseleave', () => { tip.hidden = true; });
    heatSvg.addEventListener('click', (e) => {
      const cell = cellAt(e);
      if (cell) {
        choose(words[heat.words[cell.r]]);
        $('word-view').scrollIntoView({ behavior: 'smooth' });
      }
    });
  }

  sizeChoice.addEventListener('change', () => { if (current !== null) network(current); });
  const again = () => { if (current !== null) select(words[current]); };
  kindChoice.addEventListener('change', again);
  minChoice.addEventListener('input', again);
  function hashWord() {
    try {
      return decodeURIComponent(location.hash.slice(1));
    } catch (e) {
      return '';  // not a word this page wrote
    }
  }
  window.addEventListener('hashchange', () => {
    const word = hashWord();
    if (indexOf.has(word) && indexOf.get(word) !== current) choose(word);
  });
  if (context) {
    $('context-panel').hidden = false;
  } else {
    document.querySelector('.columns').classList.add('no-context');
  }
  // The word in the address, else the first row word that lists neighbours.
  const asked = hashWord();
  const first = graph.order.find((w) => graph.size(w) > 0);
  const start = indexOf.has(asked) ? asked : first !== undefined ? words[first] : words[0];
  if (start !== undefined) choose(start);
  performance.mark('gk-ready');
  document.body.dataset.ready = 'true';
})();
