"""The examples and the tests type-check strictly against the package's
hints: a public function whose hint says other than it does shows here."""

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
    out, err, status = api.run(
        ["--config-file", str(PYPROJECT), "--cache-dir", str(tmp_path / "cache"), "--no-error-summary",
         str(HERE.parent / "examples"), str(HERE)]
    )
    assert (status, out, err) == (0, "", "")
