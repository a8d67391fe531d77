"""The on-disk raw-results cache: a data-only format, atomic and bounded saves."""

from __future__ import annotations

import datetime as dt
import json
import logging
import os
import pickle
import subprocess
import sys
import threading
from decimal import Decimal

import pytest

from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import sql_query_raw_results_cache as cache_package
from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer.sql_query_raw_results_cache import manager

EVERY_CELL_TYPE = [
    (1, -2**70, 1.5, float("inf"), Decimal("12.3400"), dt.date(2026, 12, 17),
     dt.datetime(2026, 12, 17, 9, 30, 1, 5), "text \u00e9", b"\x00\xff", None, True),
]


def test_saved_results_load_back_equal(private_query_cache_file):
    cache = {b"SELECT 1": [(1,)], b"\x00EXEMPT \xff": EVERY_CELL_TYPE, b"empty": []}
    cache_package.save_cache_to_persistent_disk(cache)
    loaded = cache_package.load_cache()
    assert loaded == cache and list(loaded) == list(cache)
    assert [type(cell) for cell in loaded[b"\x00EXEMPT \xff"][0]] == [type(cell) for cell in EVERY_CELL_TYPE[0]]
    json.loads(private_query_cache_file.read_text())  # plain data


def test_a_pickle_planted_in_the_file_is_not_run(private_query_cache_file, tmp_path):
    witness = tmp_path / "ran"

    class Payload:
        def __reduce__(self):
            return (open, (str(witness), "w"))

    private_query_cache_file.parent.mkdir(parents=True)
    private_query_cache_file.write_bytes(pickle.dumps({b"SELECT 1": Payload()}))
    assert cache_package.load_cache() == {}
    assert not witness.exists()


def test_results_the_format_cannot_carry_are_left_out(private_query_cache_file):
    cache_package.save_cache_to_persistent_disk({b"kept": [(1,)], b"odd": [(object(),)]})
    assert cache_package.load_cache() == {b"kept": [(1,)]}


def test_file_keeps_only_the_newest_entries(private_query_cache_file, monkeypatch):
    monkeypatch.setattr(manager, "MAX_ENTRIES", 3)
    cache_package.save_cache_to_persistent_disk({f"q{i}".encode(): [(i,)] for i in range(5)})
    assert list(cache_package.load_cache()) == [b"q2", b"q3", b"q4"]


def test_file_stays_within_its_byte_budget(private_query_cache_file, monkeypatch):
    monkeypatch.setattr(manager, "MAX_FILE_BYTES", 200)
    cache_package.save_cache_to_persistent_disk({f"q{i}".encode(): [("x" * 40,)] for i in range(10)})
    loaded = cache_package.load_cache()
    assert 0 < len(loaded) < 10 and b"q9" in loaded
    assert private_query_cache_file.stat().st_size < 300


def test_concurrent_saves_while_storing_leave_a_whole_file(private_query_cache_file):
    cache = {f"q{i}".encode(): [(i, "row")] for i in range(200)}
    stop = threading.Event()
    failures = []

    def store():
        # Keys come and go while the savers copy the mapping; its size stays near 1,200 entries.
        i = 200
        while not stop.is_set():
            cache[f"q{i}".encode()] = [(i, "row")]
            if i >= 1200:
                del cache[f"q{i - 1000}".encode()]
            i += 1

    def save():
        try:
            for _ in range(20):
                cache_package.save_cache_to_persistent_disk(cache)
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    storer = threading.Thread(target=store)
    savers = [threading.Thread(target=save) for _ in range(4)]
    storer.start()
    for saver in savers:
        saver.start()
    for saver in savers:
        saver.join()
    stop.set()
    storer.join()
    assert failures == []
    loaded = cache_package.load_cache()
    assert len(loaded) >= 200 and all(loaded[key] == [(int(key[1:]), "row")] for key in loaded)
    assert [p.name for p in private_query_cache_file.parent.iterdir()] == [private_query_cache_file.name]


def saved_file_text() -> bytes:
    entry = json.dumps(["U0VMRUNUIDE=", [[1, {"float": "0x1.8p+0"}]]])
    return ('{"version": 1, "entries": [\n%s\n]}\n' % entry).encode()


DAMAGED_FILES = {
    "empty": b"",
    "truncated": saved_file_text()[:30],
    "garbage": b"{not json",
    "BOM": b"\xef\xbb\xbf" + saved_file_text(),
    "undecodable": b"\xff\xfe\x00{",
    "nested": b"[" * 200_000 + b"]" * 200_000,
    "overflowing float": saved_file_text().replace(b"0x1.8p+0", b"0x1p99999"),
    "decimal of no number": saved_file_text().replace(b'"float": "0x1.8p+0"', b'"decimal": "many"'),
    "wrong types": b'{"version": 1, "entries": [[7, {"rows": 1}]]}',
    "other version": b'{"version": 99, "entries": []}',
    "not a document": b"[1, 2]",
    "a folder": None,
    "a named pipe": "fifo",  # opening one to read would wait for a writer: the import would hang
}


@pytest.mark.parametrize("content", DAMAGED_FILES.values(), ids=DAMAGED_FILES.keys())
def test_a_damaged_file_is_ignored_at_import_and_replaced_by_the_next_save(private_query_cache_file, content):
    private_query_cache_file.parent.mkdir(parents=True)
    if content is None:
        private_query_cache_file.mkdir()
    elif content == "fifo":
        os.mkfifo(private_query_cache_file)
    else:
        private_query_cache_file.write_bytes(content)
    # A fresh interpreter, so that the import that loads the cache really runs (and a hang ends in time).
    child = subprocess.run(
        [sys.executable, "-c", "from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import "
         "QueryPointer; import velquor.velquor.back_end._store_gateway; print(QueryPointer.cache)"],
        capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert (child.returncode, child.stdout) == (0, "{}\n"), child.stderr
    [warning] = child.stderr.splitlines()
    assert "Ignoring the unreadable query cache" in warning and str(private_query_cache_file) in warning
    cache_package.save_cache_to_persistent_disk({b"SELECT 1": [(1,)]})
    assert cache_package.load_cache() == ({} if content is None else {b"SELECT 1": [(1,)]})


def test_a_folder_in_the_files_place_is_left_alone_and_the_save_goes_on(private_query_cache_file, caplog):
    private_query_cache_file.mkdir(parents=True)
    with caplog.at_level(logging.WARNING, logger=manager.__name__):
        cache_package.save_cache_to_persistent_disk({b"SELECT 1": [(1,)]})
    [record] = caplog.records
    assert str(private_query_cache_file) in record.getMessage() and private_query_cache_file.is_dir()
