"""Documents as a Python host writes them: pymongo stores a plain int that
fits 32 bits as a BSON int32, and the jobs read it as its value."""

import struct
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
