"""graph_korvish: corpus files, co-occurrence graphs and context tables from
the text documents of a MongoDB collection, through libgraph_korvish.

The package carries the library (libgraph_korvish.so.1, built with the
project's CMake when the package is installed) and calls it through ctypes.

From a folder of texts to a word's neighbours::

    import graph_korvish as gk

    gk.load_texts(uri, "library", "texts", "my_texts/")     # a document a paragraph
    corpus = gk.extract(uri, "library", "texts", "out/")    # out/c_0.txt, stop words dropped
    counts = gk.cooccurrence(corpus, vocabulary_size=2000)  # counted on a cleared matrix
    counts.neighbours("jury")                               # [(neighbour, count), ...]
    counts.associations("ppmi").to_pandas()                 # word, rank, neighbour, ppmi
    counts.save("out/graph.txt")                            # Cooccurrence.from_graph_file reads it

The high-level layer
    load_texts, extract, cooccurrence (Cooccurrence): keyword arguments with
    the defaults of graph-korvish, a timeout on every database job, warnings
    (GraphKorvishWarning) where a result would be wrong or empty without a
    word, and Ctrl-C that reaches the caller while a job runs.

The exact bindings, from a collection to a pandas table::

    lib = gk.Library()                            # the bundled library
    lib.text_extract_main_handler("library", "blocks", 0, "mongodb://127.0.0.1:27017/",
                                  "stop.txt", "out/c_")          # corpus files out/c_0.txt, ...
    vocab = lib.vocabulary("out/c_", 1, 2000, "out/vocab.txt")   # the 2000 most frequent tokens
    n = len(vocab)
    lib.graph_builder("out/c_", "out/vocab.txt", 1, 10_000_000, n + 1, n, n, "out/graph.txt")
    graph = gk.read_graph_file("out/graph.txt")   # word -> [(neighbour, count), ...]
    df = graph.to_pandas()                        # word, rank, neighbour, count
    df[df.word == "jury"]

The library (class Library)
    Every exported function is a method with the header's parameters (texts
    as str, bytes or paths; the unused pointer arguments of the graph jobs
    left out). Jobs return their counts as int; a failure raises
    GraphKorvishError with the library's own message, its result kept. The
    tables are there in place: my_tokens, stop_words, bow, context_table,
    graph, BOW_MAX.

Threads
    The library is not reentrant and its tables are process-wide. Every call
    through this package takes one process-wide lock (LOCK), so threads take
    turns; hold LOCK yourself while reading a zero-copy view (graph_matrix,
    Library.graph, TextTable.buffer) when other threads may run jobs.

Readers (no optional package needed)
    read_graph_file, iter_graph_file: graph files and context tables.
    read_corpus_file, iter_corpus: corpus items with their kinds.
    read_word_list: vocabulary files and stop-word lists.

The vocabulary step
    vocabulary / Library.vocabulary: the most frequent token items of
    corpus files, with their counts, and the vocabulary file the graph and
    context jobs read (the same step as ``graph-korvish vocab``).

Counts as arrays (the `analysis` extra: numpy, pandas, scipy, networkx)
    graph_matrix: the matrix as a zero-copy numpy view.
    graph_sparse: the counted block as scipy.sparse with its words.
    graph_frame: the counted block as a labelled pandas DataFrame.
    associations: PPMI, PMI, NPMI or LLR ranked neighbour lists.
    NeighbourTable.to_pandas / to_networkx / to_dict: converters.
    WordVectors: word vectors from a counted block (smoothed PPMI and a
    truncated SVD), with most_similar, similarity, to_numpy and
    save_word2vec_format; from_graph_file in a process without the matrix.
    ppmi_matrix: the smoothed PPMI matrix they are made from.

    Install with ``pip install "graph_korvish[analysis]"``; without it a
    converter raises ImportError naming the extra.

The module-level functions that need the library (vocabulary, graph_matrix,
graph_sparse, graph_frame, associations) use one Library of the process,
loaded at their first call (see default_library).
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Optional, Union

from ._corpus import (
    CorpusItem,
    ItemKind,
    corpus_paths,
    iter_corpus,
    iter_list_items,
    read_corpus_file,
    read_word_list,
)
from ._lib import (
    BUNDLED_LIBRARY,
    LIBRARY_NAME,
    LOCK,
    Function,
    GraphKorvishError,
    QsortComparator,
    RankedEntry,
    library_candidates,
    library_path,
)
from ._library import ContextTable, LabelledMatrix, Library, TextTable, Vocabulary, VocabularyLike
from ._measures import MEASURES, MEASURES_DOC
from ._neighbours import NeighbourTable, iter_graph_file, read_graph_file
from ._parallel import CountError, add_counts, count_share, default_jobs, file_shares, graph_builder_parallel, job_pieces
from ._vectors import WordVectors, ppmi_matrix
from ._version import __version__

# The high-level layer: from texts to counts in three calls.
from ._cooccurrence import PADDING, Cooccurrence, cooccurrence
from ._extract import Extraction, extract
from ._lists import ENGLISH_STOP_WORDS
from ._load import LoadError, LoadResult, load_texts, split_paragraphs
from ._warnings import GraphKorvishWarning

if TYPE_CHECKING:
    import numpy
    import pandas

__all__ = [
    "__version__",
    # the high-level layer
    "load_texts",
    "LoadResult",
    "LoadError",
    "split_paragraphs",
    "extract",
    "Extraction",
    "ENGLISH_STOP_WORDS",
    "cooccurrence",
    "Cooccurrence",
    "PADDING",
    "GraphKorvishWarning",
    # the exact bindings
    "Library",
    "default_library",
    "LOCK",
    "GraphKorvishError",
    # readers
    "NeighbourTable",
    "read_graph_file",
    "iter_graph_file",
    "CorpusItem",
    "ItemKind",
    "read_corpus_file",
    "iter_corpus",
    "corpus_paths",
    "iter_list_items",
    "read_word_list",
    # the vocabulary step and the counts as arrays
    "Vocabulary",
    "vocabulary",
    "graph_matrix",
    "graph_sparse",
    "graph_frame",
    "associations",
    "LabelledMatrix",
    "MEASURES",
    # word vectors from the counts
    "WordVectors",
    "ppmi_matrix",
    # the tables and the raw bindings
    "TextTable",
    "ContextTable",
    "RankedEntry",
    "QsortComparator",
    "Function",
    "LIBRARY_NAME",
    "BUNDLED_LIBRARY",
    "library_path",
    "library_candidates",
    # the graph job's counting over processes or a Dask cluster
    "graph_builder_parallel",
    "count_share",
    "add_counts",
    "file_shares",
    "job_pieces",
    "default_jobs",
    "CountError",
]

_default: Optional[Library] = None


def default_library() -> Library:
    """The Library of the module-level functions, loaded on the first call as
    Library() loads (the bundled copy first).

    Raises:
        OSError: the library cannot be loaded.
    """
    global _default
    with LOCK:
        if _default is None:
            _default = Library()
        return _default


def vocabulary(
    prefix: Optional[Union[str, "os.PathLike[str]"]] = None,
    file_count: Optional[int] = None,
    size: int = 1000,
    path: Optional[Union[str, "os.PathLike[str]"]] = None,
    *,
    files: Optional[list[Union[str, "os.PathLike[str]"]]] = None,
) -> Vocabulary:
    """The vocabulary step on the default library: see Library.vocabulary."""
    return default_library().vocabulary(prefix, file_count, size, path, files=files)


def graph_matrix(rows: Optional[int] = None, columns: Optional[int] = None) -> numpy.ndarray:
    """The co-occurrence matrix as a zero-copy numpy view: see
    Library.graph_matrix."""
    return default_library().graph_matrix(rows, columns)


def graph_sparse(vocabulary: VocabularyLike) -> LabelledMatrix:
    """The counted block as scipy.sparse with its words: see
    Library.graph_sparse."""
    return default_library().graph_sparse(vocabulary)


def graph_frame(vocabulary: VocabularyLike) -> pandas.DataFrame:
    """The counted block as a labelled DataFrame: see Library.graph_frame."""
    return default_library().graph_frame(vocabulary)


def associations(
    vocabulary: VocabularyLike, measure: str = "ppmi", *, min_count: int = 5, top: Optional[int] = 200
) -> NeighbourTable:
    """Association measures from the matrix: see Library.associations."""
    return default_library().associations(vocabulary, measure, min_count=min_count, top=top)


associations.__doc__ = (associations.__doc__ or "") + "\n\n" + MEASURES_DOC


def __dir__() -> list[str]:
    # The public names only: not the modules and names the package imports.
    return sorted(__all__)
