"""The Python package's PPMI of a graph file's block, for the browser test:
{word: {neighbour: ppmi}} as JSON on standard output.

    python ppmi_reference.py GRAPH_FILE
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))

from conftest import graph_file_block  # noqa: E402

from graph_korvish._measures import association_table  # noqa: E402

block, words = graph_file_block(sys.argv[1])
table = association_table(block, words, "ppmi", 1, None)
json.dump({w: dict(table[w]) for w in table}, sys.stdout)
