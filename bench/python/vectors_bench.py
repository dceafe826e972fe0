"""Benchmark: word vectors from the project's counts against trained peers
on the Brown sample, scored on WordSim-353 and SimLex-999.

    bench/python/vectors-env.sh VENV        # numpy, scipy, ..., gensim, mittens
    VENV/bin/python bench/python/vectors_bench.py [--threads 1] [--words 6000]
        [--corpus DIR | --tool GRAPH_KORVISH] [--glove-iterations 100]

The corpus is the demo's: ``graph-korvish demo`` (the tool of the build
tree by default, or --tool) loads the sample into a private server and
extracts it with its stop words; --corpus takes the folder of an earlier
demo run instead (the one with corpus/c_0.txt). Then, in this process and
timed:

- the project's counts, once: the vocabulary step (the --words most
  frequent tokens), the graph job and the counted block as scipy
  (graph_sparse);
- the project's vectors from them (WordVectors.from_counts; the median of
  --repeat runs), with the randomized SVD (the default) and with ARPACK, and
  from the graph file the job wrote (WordVectors.from_graph_file);
- gensim's word2vec, skip-gram and CBOW, on the same corpus file's tokens
  (a paragraph a sentence; reading the file is not timed), and GloVe as
  mittens trains it (NumPy, AdaGrad on the whole matrix) on the project's
  counts, where mittens is installed.

Every method runs on --threads cores (the process is pinned to them, the
BLAS and gensim's workers use that many threads). The word pairs scored are
those whose two words are in the counted vocabulary (and so in every
model's): the coverage is printed. The target: the project's vectors score
at least the best trained peer's Spearman on WordSim-353, in less time, the
counts included, than that peer's training.

The package is the installed one, or the source tree's with the build's
library: PYTHONPATH=python GRAPH_KORVISH_LIBRARY=build/release/libgraph_korvish.so.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DIMENSIONS, WINDOW, EPOCHS, SEED = 100, 3, 10, 1


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=1, help="cores and threads for every method (default 1)")
    parser.add_argument("--words", type=int, default=6000, help="vocabulary size: the counted block's words")
    parser.add_argument("--corpus", type=Path, help="the folder of a finished demo run (corpus/c_0.txt, ...)")
    parser.add_argument("--tool", type=Path, help="graph-korvish to run the demo with (default: the build tree's)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of the project's side (median shown)")
    parser.add_argument("--glove-iterations", type=int, default=100, help="mittens' iterations (0: no GloVe)")
    parser.add_argument("--skip-word2vec", action="store_true", help="no gensim runs (for a quick look)")
    return parser.parse_args()


def pin(threads: int) -> None:
    """The first `threads` cores, and as many threads for the BLAS (set before
    numpy loads it)."""
    cores = sorted(os.sched_getaffinity(0))
    if threads < 1 or threads > len(cores):
        sys.exit(f"--threads {threads}: this process may use 1 to {len(cores)} cores")
    os.sched_setaffinity(0, set(cores[:threads]))
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[name] = str(threads)


def demo_corpus(args: argparse.Namespace, scratch: str) -> tuple[Path, float]:
    """The corpus folder of a demo run, and the run's time (0 for --corpus)."""
    if args.corpus:
        return args.corpus / "corpus", 0.0
    tool = args.tool or ROOT / "build" / "release" / "tools" / "cli" / "graph-korvish"
    if not tool.exists():
        found = shutil.which("graph-korvish")
        if not found:
            sys.exit(f"no graph-korvish at {tool} nor on PATH: build the project or give --tool or --corpus")
        tool = Path(found)
    out = Path(scratch) / "demo"
    start = time.perf_counter()
    subprocess.run([str(tool), "demo", "--out", str(out), "--quiet"], check=True, stdout=subprocess.DEVNULL)
    return out / "corpus", time.perf_counter() - start


def library(gk):
    try:
        return gk.Library()
    except OSError:
        return gk.Library(ROOT / "build" / "release" / "libgraph_korvish.so")


def word_pairs(name: str) -> list[tuple[str, str, float]]:
    """The pairs of one of gensim's test files, lower-cased, with their
    human score (lines starting with # are comments)."""
    from gensim.test.utils import datapath

    pairs = []
    with open(datapath(name), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            a, b, score = line.rstrip("\n").split("\t")[:3]
            pairs.append((a.lower(), b.lower(), float(score)))
    return pairs


def spearman(similarity, pairs) -> float:
    from scipy.stats import spearmanr

    return float(spearmanr([similarity(a, b) for a, b, _ in pairs], [s for *_, s in pairs])[0])


def glove_start(n: int, seed: int) -> dict:
    """mittens' own start (Glorot's uniform bounds) from a seeded generator:
    mittens reseeds numpy's global one from the system at every fit."""
    import numpy as np

    rng = np.random.default_rng(seed)

    def uniform(rows: int, columns: int):
        bound = np.sqrt(6.0 / (rows + columns))
        return rng.uniform(-bound, bound, size=(rows, columns))

    return {"W": uniform(n, DIMENSIONS), "C": uniform(n, DIMENSIONS), "bw": uniform(n, 1), "bc": uniform(n, 1)}


def main() -> None:
    args = parse_args()
    pin(args.threads)
    import numpy as np

    import graph_korvish as gk

    lib = library(gk)
    with tempfile.TemporaryDirectory() as scratch:
        corpus, demo_time = demo_corpus(args, scratch)
        files = len(list(corpus.glob("c_*.txt")))
        prefix = corpus / "c_"
        vocabulary_path = Path(scratch) / "vocabulary.txt"
        graph_path = Path(scratch) / "graph.txt"

        def counts():
            vocab = lib.vocabulary(prefix, files, args.words, vocabulary_path)
            n = len(vocab)
            lib.clear_graph(n, n)
            lib.graph_builder(prefix, vocabulary_path, files, 10_000_000, n, n, n, graph_path)
            return vocab, lib.graph_sparse(vocab)

        # The counts once, in this fresh process (the matrix's first touch
        # included): what every one of the project's rows starts from.
        start = time.perf_counter()
        vocab, block = counts()
        count_time = time.perf_counter() - start

        rows = []  # (method, settings, counts time, training time, similarity, vocabulary)

        def ours(label, settings, make):
            times = []
            for _ in range(args.repeat):
                start = time.perf_counter()
                vectors = make(block)
                times.append(time.perf_counter() - start)
            rows.append((label, settings, count_time, statistics.median(times), vectors.similarity, set(vectors.words)))
            return vectors

        fast = ours("graph_korvish PPMI + SVD", "alpha 0.75, p 0.5, randomized SVD (8 passes, 20 extra), seed 0",
                    lambda b: gk.WordVectors.from_counts(b, dimensions=DIMENSIONS))
        exact = ours("graph_korvish PPMI + SVD", "the same, ARPACK (scipy svds)",
                     lambda b: gk.WordVectors.from_counts(b, dimensions=DIMENSIONS, solver="arpack"))
        ours("graph_korvish PPMI + SVD", "the same, randomized, p 0",
             lambda b: gk.WordVectors.from_counts(b, dimensions=DIMENSIONS, eigenvalue_weight=0.0))
        ours("graph_korvish graph file", "from_graph_file (counts >= 5, 200 a line), randomized",
             lambda b: gk.WordVectors.from_graph_file(graph_path, dimensions=DIMENSIONS))
        counted = set(vocab.words)

        sentences = []
        sentence: list[str] = []
        for item in gk.iter_corpus(prefix, files):
            if item.kind is gk.ItemKind.TOKEN:
                sentence.append(item.text)
            elif item.kind is gk.ItemKind.BLOCK and sentence:
                sentences.append(sentence)
                sentence = []
        if sentence:
            sentences.append(sentence)

        if not args.skip_word2vec:
            from gensim.models import Word2Vec

            for sg, name in ((1, "skip-gram"), (0, "CBOW")):
                start = time.perf_counter()
                model = Word2Vec(sentences, vector_size=DIMENSIONS, window=WINDOW, epochs=EPOCHS, sg=sg,
                                 workers=args.threads, seed=SEED)
                rows.append((f"gensim word2vec {name}",
                             f"window {WINDOW}, {DIMENSIONS} dims, {EPOCHS} epochs, min_count 5, seed {SEED}",
                             None, time.perf_counter() - start, model.wv.similarity, set(model.wv.key_to_index)))

        glove_note = ""
        if args.glove_iterations > 0:
            try:
                import mittens
            except ImportError:
                glove_note = "GloVe: mittens is not installed (bench/python/vectors-env.sh installs it)"
            else:
                dense = block.matrix[:, : len(block.rows)].toarray().astype(np.float64)
                start = time.perf_counter()
                glove = mittens.GloVe(n=DIMENSIONS, max_iter=args.glove_iterations, display_progress=0,
                                      test_mode=True)
                embedding = glove.fit(dense, fixed_initialization=glove_start(len(dense), SEED))
                trained = time.perf_counter() - start
                unit = embedding / np.maximum(np.linalg.norm(embedding, axis=1, keepdims=True), 1e-30)
                index = {w: i for i, w in enumerate(block.rows)}
                rows.append(("GloVe (mittens, NumPy)",
                             f"the project's counts, {DIMENSIONS} dims, {args.glove_iterations} iterations, "
                             "x_max 100, alpha 0.75", count_time, trained,
                             lambda a, b: float(unit[index[a]] @ unit[index[b]]), set(block.rows)))

    print(f"corpus: {sum(map(len, sentences)):,} token items in {len(sentences):,} paragraphs"
          f" (the demo's run: {demo_time:.1f} s); counted vocabulary {len(counted):,} words;"
          f" {args.threads} thread(s) for every method")
    known = set.intersection(counted, *(r[5] for r in rows))
    scored = {}
    for name in ("wordsim353.tsv", "simlex999.txt"):
        pairs = word_pairs(name)
        kept = [p for p in pairs if p[0] in known and p[1] in known]
        scored[name] = kept
        print(f"{name}: {len(kept)} of {len(pairs)} pairs have both words in the vocabulary"
              f" ({100 * len(kept) / len(pairs):.0f} %)")
    agreement = statistics.mean(
        len({w for w, _ in fast.most_similar(word, 10)} & {w for w, _ in exact.most_similar(word, 10)}) / 10
        for word in vocab.words[:1000:10])
    print(f"randomized and ARPACK SVD: {100 * agreement:.0f} % of the 10 nearest words the same"
          " (every tenth of the 1,000 most frequent words)")
    print()
    print("| method | settings | counts (s) | training (s) | total (s) | WordSim-353 | SimLex-999 |")
    print("|---|---|---|---|---|---|---|")
    results = []
    for method, settings, counted_s, trained_s, similarity, _ in rows:
        ws = spearman(similarity, scored["wordsim353.tsv"])
        sl = spearman(similarity, scored["simlex999.txt"])
        total = trained_s + (counted_s or 0.0)
        results.append((method, settings, total, trained_s, ws))
        shown = "-" if counted_s is None else f"{counted_s:.2f}"
        print(f"| {method} | {settings} | {shown} | {trained_s:.2f} | {total:.2f} | {ws:.3f} | {sl:.3f} |")
    if glove_note:
        print(glove_note)
    peers = [r for r in results if not r[0].startswith("graph_korvish")]
    if peers:
        best = max(peers, key=lambda r: r[4])
        mine = results[0]
        met = mine[4] >= best[4] and mine[2] < best[3]
        print(f"\ntarget: {mine[4]:.3f} >= {best[4]:.3f} ({best[0]}) on WordSim-353, in {mine[2]:.2f} s"
              f" < {best[3]:.2f} s of its training: {'met' if met else 'MISSED'}")


if __name__ == "__main__":
    main()
