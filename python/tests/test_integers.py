"""Documents as a Python host writes them: pymongo stores a plain int that
fits 32 bits as a BSON int32, and the jobs read it as its value; and what
the raster job reports of such documents when the machine fails it."""

import random
import struct
import subprocess
import sys
import textwrap
import uuid
from pathlib import Path
from typing import Any

import pytest

import graph_korvish

pymongo = pytest.importorskip("pymongo")


@pytest.fixture
def collection(server_uri: str) -> Any:
    client = pymongo.MongoClient(server_uri, serverSelectionTimeoutMS=5000)
    db = client["gk_pytest_ints"]
    name = "c" + uuid.uuid4().hex
    yield db[name]
    db.drop_collection(name)
    client.close()


def test_markers_from_plain_ints(lib: graph_korvish.Library, collection: Any, tmp_path: Path) -> None:
    collection.insert_many(
        [
            {"content_type": "text", "graph_status": "false", "initialization_status": "false",
             "doc_ID": 7, "block_ID": 1, "vorn_ID": 3, "text": "alpha"},
            {"content_type": "text", "graph_status": "false", "initialization_status": "false",
             "doc_ID": 8, "block_ID": 2, "vorn_ID": 4, "text": "beta"},
        ]
    )
    stored = collection.find_one({"doc_ID": 7}, {"doc_ID": 1})
    assert isinstance(stored["doc_ID"], int)
    address = collection.database.client.address
    uri = f"mongodb://{address[0]}:{address[1]}/"
    stop = tmp_path / "stop.txt"
    stop.write_text("")

    assert lib.text_extract_main_handler(collection.database.name, collection.name, 0, uri, stop, tmp_path / "m_") == 2
    assert (tmp_path / "m_0.txt").read_text() == "<doc_id=7>,[block_id=1],alpha,<doc_id=8>,[block_id=2],beta,"

    assert lib.text_extract_main_handler_old_copy_works(
        collection.database.name, collection.name, 0, uri, stop, tmp_path / "l_"
    ) == 2
    assert (tmp_path / "l_0.txt").read_text() == "<doc_id=0>,<doc_id=7>,[vorn_id=3],alpha,<doc_id=8>,[vorn_id=4],beta,"


def test_raster_sizes_from_plain_ints(lib: graph_korvish.Library, collection: Any, tmp_path: Path) -> None:
    folder = tmp_path / "img"
    folder.mkdir()
    (folder / "scan.ras").write_bytes(bytes(range(18)))  # 2 rows of 3 RGB pixels
    collection.insert_one({"content_type": "image", "external_files": "scan.ras", "coords_cx": 2, "coords_cy": 3})
    address = collection.database.client.address
    lib.bulk_image_handler(collection.database.name, collection.name, f"mongodb://{address[0]}:{address[1]}/",
                           f"{folder}/")
    png = (folder / "scan.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", png[16:24])
    assert (width, height) == (3, 2)
    document = collection.find_one({})
    assert document["external_files"] == "scan.png" and document["updated"] is True
    counts = lib.last_image_counts()
    assert (counts["documents"], counts["converted"], counts["refused"]) == (1, 1, 0)
    report = lib.last_image_report()
    assert (report["documents"], report["converted"], report["changed"], report["failed"], report["not_done"]) == (
        1, 1, 0, 0, 0)


def test_a_raster_the_machine_cannot_write_raises_and_keeps_the_report(
    collection: Any, tmp_path: Path
) -> None:
    # In a child that may write 4 KiB a file (RLIMIT_FSIZE): the PNG of the
    # noise does not fit and fails its document, the small one is converted,
    # and the call raises with the report still there to read.
    folder = tmp_path / "img"
    folder.mkdir()
    (folder / "noise.ras").write_bytes(random.Random(7).randbytes(100 * 100 * 3))
    (folder / "small.ras").write_bytes(bytes(range(18)))
    collection.insert_many([
        {"content_type": "image", "external_files": "noise.ras", "coords_cx": 100, "coords_cy": 100},
        {"content_type": "image", "external_files": "small.ras", "coords_cx": 2, "coords_cy": 3},
    ])
    address = collection.database.client.address
    child = textwrap.dedent(
        f"""
        import resource, signal, sys
        import graph_korvish as gk
        lib = gk.Library()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            lib.bulk_image_handler({collection.database.name!r}, {collection.name!r},
                                   "mongodb://{address[0]}:{address[1]}/", {str(folder) + "/"!r})
        except gk.GraphKorvishError as e:
            report = lib.last_image_report()
            print(e.function, report["documents"], report["converted"], report["failed"])
            sys.exit(0)
        sys.exit("no error raised")
        """
    )
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "bulk_image_handler 2 1 1\n"
    assert f"not converted: {folder}/noise.png: File too large" in run.stderr
    assert not (folder / "noise.png").exists() and (folder / "small.png").exists()
