"""From a folder of text files to a neighbour table, as a notebook runs it.

    scripts/test-server.sh start /tmp/gk-server        # prints the URI
    python python/examples/texts_to_neighbours.py "$(cat /tmp/gk-server/uri)" TEXTS OUT [WORD]

Each step is a cell: running one again gives the same result.
"""

from __future__ import annotations

import sys
from pathlib import Path

import graph_korvish as gk


def main(uri: str, texts: Path, out: Path, word: str = "jury") -> None:
    out.mkdir(parents=True, exist_ok=True)

    # Cell 1: the texts into a collection, one document a paragraph.
    loaded = gk.load_texts(uri, "notebook", "texts", texts, replace=True)
    print(loaded)

    # Cell 2: the corpus files, the bundled English stop words dropped.
    corpus = gk.extract(uri, "notebook", "texts", out)
    print(corpus)

    # Cell 3: the co-occurrence counts of the 2,000 most frequent words.
    counts = gk.cooccurrence(corpus, vocabulary_size=2000)
    print(counts)

    print(f"neighbours of {word!r}:", counts.neighbours(word, top=8))
    ppmi = counts.associations("ppmi").to_pandas()
    print(ppmi[ppmi.word == word].head(8).to_string(index=False))
    graph = counts.to_networkx()
    print(f"networkx: {graph.number_of_nodes():,} words, {graph.number_of_edges():,} edges")

    # The graph file, and the same counts from it in any later process.
    counts.save(out / "graph.txt")
    again = gk.Cooccurrence.from_graph_file(out / "graph.txt")
    print(f"from {out / 'graph.txt'}:", again.neighbours(word, top=8))


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    main(sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), *sys.argv[4:])
