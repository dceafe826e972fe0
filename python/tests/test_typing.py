"""The package, the examples and the tests type-check strictly: a public
function whose hint says other than it does shows here, and so does a
module of the package whose own code its hints do not cover."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import graph_korvish

HERE = Path(__file__).resolve().parent
PYPROJECT = HERE.parents[1] / "pyproject.toml"


def test_the_examples_and_tests_pass_mypy_strict(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    api = pytest.importorskip("mypy.api")
    if not PYPROJECT.is_file():
        pytest.skip("no pyproject.toml beside the tests")
    # conftest beside the tests, and the package they import: mypy finds an
    # installed one itself (and refuses site-packages on its path).
    package_root = Path(graph_korvish.__file__).resolve().parents[1]
    paths = [str(HERE)] + ([] if "site-packages" in package_root.parts else [str(package_root)])
    monkeypatch.setenv("MYPYPATH", os.pathsep.join(paths))
    common = ["--config-file", str(PYPROJECT), "--cache-dir", str(tmp_path / "cache"), "--no-error-summary"]
    # The package by name (where it was imported from, installed or not), as
    # mypy takes a package; then the examples and tests, which import it.
    for targets in (["--package", "graph_korvish"], [str(HERE.parent / "examples"), str(HERE)]):
        out, err, status = api.run(common + targets)
        assert (status, out, err) == (0, "", ""), targets
