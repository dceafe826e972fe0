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
    // A number comes as a Number while it is exact in one (below 2^53),
    // else as a BigInt: counts reach 2^63 - 1 and are shown digit for digit.
    function next() {
      let value = 0, scale = 1, b;
      do {
        b = bytes[at++];
        value += (b & 0x7f) * scale;  // not shifts: counts may pass 32 bits
        scale *= 128;
      } while ((b & 0x80) && scale < 2 ** 49);
      if (!(b & 0x80)) return value;
      let big = BigInt(value), shift = 49n;
      do {
        b = bytes[at++];
        big += BigInt(b & 0x7f) << shift;
        shift += 7n;
      } while (b & 0x80);
      return big <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(big) : big;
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
  performance.mark('gk-decoded');

  const format = new Intl.NumberFormat('en-US').format;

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

  function choose(word) {
    search.value = word;
    hideSuggestions();
    select(word);
  }

  // No suggestion is highlighted until the arrow keys move to one: Enter takes
  // the highlighted suggestion, else the word typed, else the first suggestion.
  search.addEventListener('input', () => {
    suggestions = matches(search.value.trim().toLowerCase());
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
    } else if (e.key === 'Escape') {
      hideSuggestions();
    }
  });
  search.addEventListener('blur', hideSuggestions);

  // --- a word's lines as bars ------------------------------------------------

  // Bars for the first few words of a line; the rest on asking, as long
  // lists cost the page more to lay out than a reader looks at.
  const kFirstBars = 50;

  function bars(target, line, limit = kFirstBars) {
    target.replaceChildren();
    if (!line || line.neighbours.length === 0) {
      const li = document.createElement('li');
      li.className = 'empty';
      li.textContent = line ? 'lists no words' : 'no line for this word';
      target.append(li);
      return;
    }
    const n = Math.min(limit, line.neighbours.length);
    // Bar lengths need no exact counts (a count may be a BigInt).
    let largest = 1;
    for (let k = 0; k < n; ++k) largest = Math.max(largest, Number(line.counts[k]));
    const items = document.createDocumentFragment();
    for (let k = 0; k < n; ++k) {
      const word = words[line.neighbours[k]], count = line.counts[k];
      const li = document.createElement('li');
      li.dataset.word = word;
      li.dataset.count = String(count);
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
      fill.style.width = (100 * Number(count) / largest).toFixed(1) + '%';
      track.append(fill);
      const value = document.createElement('span');
      value.className = 'count';
      value.textContent = format(count);
      li.append(rank, link, track, value);
      items.append(li);
    }
    if (n < line.neighbours.length) {
      const li = document.createElement('li');
      li.className = 'more';
      const more = document.createElement('button');
      more.type = 'button';
      more.textContent = `show all ${format(line.neighbours.length)}`;
      more.addEventListener('click', () => bars(target, line, Infinity));
      li.append(more);
      items.append(li);
    }
    target.append(items);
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
    const line = graph.get(centre);
    const top = line ? line.neighbours.slice(0, Number(sizeChoice.value)) : [];
    const nodes = [{ id: centre, centre: true, fx: width / 2, fy: height / 2 }]
      .concat(top.map((id) => ({ id, centre: false })));
    const inView = new Set(nodes.map((n) => n.id));
    // Links of the centre from its line, links among neighbours from theirs;
    // a pair listed both ways keeps its larger count.
    const links = new Map();
    function link(a, b, count) {
      if (a === b || !inView.has(a) || !inView.has(b)) return;
      const key = a < b ? a + ':' + b : b + ':' + a;
      const known = links.get(key);
      if (!known || known.count < count) links.set(key, { source: a, target: b, count });
    }
    top.forEach((id, k) => link(centre, id, line.counts[k]));
    for (const id of top) {
      const own = graph.get(id);
      if (!own) continue;
      own.neighbours.forEach((other, k) => { if (other !== centre) link(id, other, own.counts[k]); });
    }
    const edges = [...links.values()];
    // Line width from 1 to 9 pixels by the square root of the count, so that
    // the line's area follows the count.
    const counts = edges.map((e) => Math.sqrt(Number(e.count)));
    const low = Math.min(...counts), high = Math.max(...counts);
    const widthOf = (count) => (high > low ? 1 + 8 * (Math.sqrt(Number(count)) - low) / (high - low) : 3);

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
      .attr('stroke-width', (e) => widthOf(e.count))
      .append('title').text((e) => `${words[e.source.id]} – ${words[e.target.id]}: ${format(e.count)}`);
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
    bars($('neighbours'), line);
    if (context) bars($('context'), context.get(i));
    network(i);
    history.replaceState(null, '', '#' + encodeURIComponent(word));
  }

  // --- the heat map: counts on hover, a row's word on click ----------------

  const heat = data.heatmap, heatSvg = $('gk-heatmap'), tip = $('heat-tip');
  // Counts past 2^53 - 1 come as strings of their digits.
  const heatCounts = heat ? heat.counts.map((c) => (typeof c === 'string' ? BigInt(c) : c)) : [];
  function cellAt(e) {
    const point = new DOMPoint(e.clientX, e.clientY).matrixTransform(heatSvg.getScreenCTM().inverse());
    const n = heat.words.length;
    const c = Math.floor((point.x - heat.x) / heat.cell), r = Math.floor((point.y - heat.y) / heat.cell);
    return r >= 0 && r < n && c >= 0 && c < n ? { r, c, count: heatCounts[r * n + c] } : null;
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
