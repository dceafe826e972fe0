"""The ctypes declarations against the public header: a declaration that
drifts from its prototype would pass wrong arguments without any error."""

import ctypes
import os
import re
from ctypes import POINTER, c_char, c_char_p, c_float, c_int, c_int32, c_int64, c_ubyte, c_void_p
from pathlib import Path
from typing import Any

import pytest

from graph_korvish import _lib

HEADER = Path(
    os.environ.get("GRAPH_KORVISH_HEADER")
    or Path(__file__).resolve().parents[2] / "include" / "graph_korvish.h"
)

PARAMETER_TYPES = {
    "const char *": c_char_p,
    "char *": POINTER(c_char),
    "const void *": c_void_p,
    "void *": c_void_p,
    "unsigned char *": POINTER(c_ubyte),
    "const char * const *": POINTER(c_char_p),
    "int32_t": c_int32,
    "int64_t": c_int64,
    "int64_t *": POINTER(c_int64),
    "int32_t *": POINTER(c_int32),
    "const int32_t *": POINTER(c_int32),
    "const int64_t *": POINTER(c_int64),
    "graph_korvish_word_fn": _lib.WordCallback,
    "int": c_int,
    "float": c_float,
    # A struct the caller provides, filled in by the library.
    "graph_korvish_image_counts *": c_void_p,
    "graph_korvish_image_report *": c_void_p,
    "graph_korvish_corpus_files *": c_void_p,
}
# A returned char * is library-owned text: read as bytes.
RESULT_TYPES = {**PARAMETER_TYPES, "char *": c_char_p, "void": None}
TYPE_WORDS = {"const", "unsigned", "signed", "char", "int", "void", "float", "double", "long", "short"}


def c_type(text: Any, named: Any) -> Any:
    """'const char *word' -> 'const char *'; named: the text ends in a name."""
    words = re.findall(r"\w+|\*", text)
    if named and len(words) > 1 and words[-1] != "*" and words[-1] not in TYPE_WORDS:
        words = words[:-1]
    return " ".join(words)


def header_prototypes() -> Any:
    text = HEADER.read_text()
    prototypes = {}
    for m in re.finditer(r"^GRAPH_KORVISH_API\s+([^;(]*?)\b(\w+)\s*\(([^)]*)\)\s*;", text, re.M):
        result, name, parameters = m.groups()
        parameters = [c_type(p, named=True) for p in parameters.split(",")]
        if parameters == ["void"]:
            parameters = []
        prototypes[name] = (c_type(result, named=False), parameters)
    return prototypes


def header_callbacks() -> Any:
    """typedef name -> (result, parameters) of the header's function pointer types."""
    text = HEADER.read_text()
    return {
        m.group(2): (c_type(m.group(1), named=False), [c_type(p, named=True) for p in m.group(3).split(",")])
        for m in re.finditer(r"^typedef\s+([^;(]*?)\(\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", text, re.M)
    }


def header_tables() -> Any:
    """name -> (element type, dimensions); 'char *context_table[9]' has the element 'char *'."""
    text = HEADER.read_text()
    return {
        m.group(2): (c_type(m.group(1), named=False), [int(d) for d in re.findall(r"\[(\d+)\]", m.group(3))])
        for m in re.finditer(r"^GRAPH_KORVISH_API\s+extern\s+([\w *]+?)\s*\b(\w+)((?:\[\d+\])*)\s*;", text, re.M)
    }


pytestmark = pytest.mark.skipif(not HEADER.is_file(), reason="no header beside the package")


def test_the_header_parse_sees_functions_and_tables() -> None:
    assert {"text_clean", "setRGB"} <= header_prototypes().keys()
    assert header_tables()["context_table"] == ("char *", [999996])
    assert header_tables()["BOW_MAX"] == ("int32_t", [])


def test_everything_the_header_exports_is_declared() -> None:
    assert sorted(header_prototypes()) == sorted(_lib.FUNCTIONS)
    assert sorted(header_tables()) == sorted(_lib.TABLES)


@pytest.mark.parametrize("name", sorted(_lib.FUNCTIONS))
def test_each_function_is_declared_as_its_prototype(name: Any) -> None:
    prototypes = header_prototypes()
    assert name in prototypes, f"{name} is declared but not in the header"
    result, parameters = prototypes[name]
    declaration = _lib.FUNCTIONS[name]
    assert declaration.restype is RESULT_TYPES[result], (name, result)
    assert [PARAMETER_TYPES[p] for p in parameters] == list(declaration.argtypes), (name, parameters)


@pytest.mark.parametrize("name", sorted(_lib.TABLES))
def test_each_table_has_the_shape_of_the_header(name: Any) -> None:
    element, dimensions = header_tables()[name]
    table = _lib.TABLES[name]
    shape: list[int] = []
    inner: Any = table
    while issubclass(inner, ctypes.Array):
        shape.append(inner._length_)
        inner = inner._type_
    assert shape == dimensions
    assert inner is {"char": c_char, "int32_t": c_int32, "char *": POINTER(c_char)}[element]


def test_the_word_callback_is_declared_as_its_typedef() -> None:
    result, parameters = header_callbacks()["graph_korvish_word_fn"]
    # The word is read by its length (it may hold a NUL), so it comes as a
    # pointer, not as text cut at the first NUL.
    types = {**PARAMETER_TYPES, "const char *": POINTER(c_char)}
    assert RESULT_TYPES[result] is _lib.WordCallback._restype_
    assert [types[p] for p in parameters] == list(_lib.WordCallback._argtypes_)
