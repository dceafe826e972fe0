"""Which library Library() loads, and what the installed package carries."""

import os
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

import graph_korvish

# Set by the test suite when it runs these tests against the installed wheel.
INSTALLED = os.environ.get("GRAPH_KORVISH_EXPECT_INSTALLED") == "1"
installed_only = pytest.mark.skipif(not INSTALLED, reason="the package from the source tree carries no library")
HEADER = Path(os.environ.get("GRAPH_KORVISH_HEADER") or Path(__file__).resolve().parents[2] / "include" / "graph_korvish.h")


@installed_only
def test_the_installed_package_loads_its_own_library(lib: graph_korvish.Library) -> None:
    package = Path(graph_korvish.__file__).resolve().parent
    source_tree = Path(__file__).resolve().parents[1]
    assert source_tree not in package.parents, "the tests must import the installed package"
    assert "GRAPH_KORVISH_LIBRARY" not in os.environ and "LD_LIBRARY_PATH" not in os.environ
    assert Path(lib.path) == package / "libgraph_korvish.so.1"
    assert (package / "py.typed").is_file()


@installed_only
def test_the_bundled_library_comes_before_the_environment(monkeypatch: Any, tmp_path: Path) -> None:
    monkeypatch.setenv("GRAPH_KORVISH_LIBRARY", str(tmp_path / "elsewhere.so"))
    assert graph_korvish.library_candidates()[:2] == [str(graph_korvish.BUNDLED_LIBRARY), str(tmp_path / "elsewhere.so")]
    assert graph_korvish.Library().path == str(graph_korvish.BUNDLED_LIBRARY)


@installed_only
def test_the_bundled_library_has_no_run_path_into_a_build_tree() -> None:
    dynamic = subprocess.run(["readelf", "-d", str(graph_korvish.BUNDLED_LIBRARY)], capture_output=True, text=True)
    assert dynamic.returncode == 0, dynamic.stderr
    assert "(SONAME)" in dynamic.stdout and "[libgraph_korvish.so.1]" in dynamic.stdout
    assert "RPATH" not in dynamic.stdout and "RUNPATH" not in dynamic.stdout


def test_an_explicit_path_comes_first_and_a_failure_names_every_candidate(lib: graph_korvish.Library, monkeypatch: Any, tmp_path: Path) -> None:
    monkeypatch.setenv("GRAPH_KORVISH_LIBRARY", str(tmp_path / "missing.so"))
    assert graph_korvish.Library(lib.path).path == lib.path
    with pytest.raises(OSError) as failure:
        graph_korvish.Library(tmp_path / "none.so")
    assert str(tmp_path / "none.so") in str(failure.value) and "GRAPH_KORVISH_LIBRARY" in str(failure.value)
    if not graph_korvish.BUNDLED_LIBRARY.is_file():
        # From the source tree the environment comes first.
        assert graph_korvish.library_candidates()[0] == str(tmp_path / "missing.so")


def test_a_library_without_the_packages_functions_is_refused(tmp_path: Path) -> None:
    # A shared library of another kind (libc) lacks every graph_korvish name.
    with pytest.raises(OSError, match="not a libgraph_korvish"):
        graph_korvish.Library("libc.so.6")


def test_the_version_is_the_headers_and_the_librarys(lib: graph_korvish.Library) -> None:
    text = HEADER.read_text() if HEADER.is_file() else pytest.skip("no header beside the tests")
    parts = [int(line.split()[2]) for line in text.splitlines() if line.startswith("#define GRAPH_KORVISH_VERSION_") and line.split()[1][-5:] in ("MAJOR", "MINOR", "PATCH")]
    assert graph_korvish.__version__ == "{}.{}.{}".format(*parts)
    assert lib.version == tuple(parts)


def test_every_library_object_of_a_process_shares_the_tables(lib: graph_korvish.Library) -> None:
    other = graph_korvish.Library(lib.path)
    lib.stop_words[0] = "shared"
    assert other.stop_words[0] == b"shared"
    assert other.stop_words_checker("shared", 1)


def test_every_public_name_has_a_docstring() -> None:
    missing = []
    for name in graph_korvish.__all__:
        obj = getattr(graph_korvish, name)
        if callable(obj) and not (obj.__doc__ or "").strip():
            missing.append(name)
        if isinstance(obj, type):
            for attr, member in vars(obj).items():
                if attr.startswith("_"):
                    continue
                if (callable(member) or isinstance(member, property)) and not (member.__doc__ or "").strip():
                    missing.append(f"{name}.{attr}")
    assert missing == []


def test_help_reads_like_a_manual() -> None:
    text = subprocess.run(
        [sys.executable, "-c", "import graph_korvish, pydoc; print(pydoc.render_doc(graph_korvish, renderer=pydoc.plaintext))"],
        capture_output=True, text=True, check=True,
    ).stdout
    for section in ("Threads", "Readers", "The vocabulary step", "Counts as arrays", "read_graph_file", "associations", "GraphKorvishError"):
        assert section in text
