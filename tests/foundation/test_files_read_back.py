"""Files the package reads back: the raw-results cache, a table copy of the data-request form, the update
prompt's snooze file and the stored sign-in. A damaged one costs one short warning that names the file and
the error's class, never the error's text (which can quote the whole file); anything but a regular file in
its place counts as damaged and is refused at once, never waited on; the next save replaces it.

A read that could wait on a named pipe runs on a thread of its own: a regression fails the test after a few
seconds instead of stalling the run."""

from __future__ import annotations

import importlib
import json
import logging
import os
import pickle
import re
import socket
import threading
from pathlib import Path

import pandas as pd
import pytest
from cryptography.fernet import Fernet

from velquor.velquor.back_end._login import stored_sign_in
from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import (
    sql_query_raw_results_cache as cache_package,
)
from velquor.velquor.back_end._utils.read_back import open_read_back, warn_unreadable
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.front_end.excel_addin.package_update.gui import ask_upgrade

fetcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.table_fetcher")
launcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.login_gui.open_sign_in_panel")

MIB = 1024 * 1024
WAIT_LIMIT = 10  # seconds; refusing a pipe takes a millisecond
LONGEST_WARNING = 400  # characters: the sentence, a test folder's path and the error's class


def make_named_pipe(path: Path) -> None:
    os.mkfifo(path)


def make_link_to_a_device(path: Path) -> None:
    # /dev/null: should the check ever go, reading it ends at once (an endless device would eat the memory).
    path.symlink_to("/dev/null")


NOT_REGULAR_FILES = {"a named pipe": make_named_pipe, "a link to a device": make_link_to_a_device}


def without_waiting(read, path: Path):
    """What `read()` gives, run on a thread of its own; fails the test if it is still waiting after a few
    seconds, after letting it go by opening the pipe's other end."""
    outcome = {}

    def run():
        try:
            outcome["value"] = read()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    worker = threading.Thread(target=run, name="read-back", daemon=True)
    worker.start()
    worker.join(WAIT_LIMIT)
    if worker.is_alive():
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        worker.join(WAIT_LIMIT)
        pytest.fail(f"the read waited on {path}")
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


# ---- The readers -------------------------------------------------------------------------------------------

class QueryCache:
    """The caching cursor's raw-results cache: without a usable file it starts empty."""

    logger = cache_package.load_cache.__module__
    saves = True

    def __init__(self, tmp_path, monkeypatch, request):
        self.path = Path(os.environ["VELQUOR_QUERY_CACHE_FILE"])  # the test's own (tests/conftest.py)
        self.path.parent.mkdir(parents=True, exist_ok=True)

    def read(self):
        assert cache_package.load_cache() == {}

    def save_and_read_back(self):
        cache_package.save_cache_to_persistent_disk({b"SELECT 1": [(1,)]})
        assert cache_package.load_cache() == {b"SELECT 1": [(1,)]}


def service_down(**keywords):
    raise ConnectionError("service down")


class TableCopy:
    """The saved copy of the 'exchanges' table: without a usable one the service's error comes back."""

    logger = fetcher.__name__
    saves = True
    table = pd.DataFrame({"short_name": pd.Series(["NYSE", "USA"], dtype=object)})

    def __init__(self, tmp_path, monkeypatch, request):
        self.monkeypatch = monkeypatch
        folder = tmp_path / "pickles"
        folder.mkdir()
        monkeypatch.setattr(fetcher, "PICKLES_DIRECTORY_NAME", str(folder))
        monkeypatch.setattr(fetcher, "_get", service_down)
        self.path = folder / "exchanges_df.json"

    def read(self):
        with pytest.raises(ConnectionError, match="service down"):
            fetcher.table_fetcher("exchanges")

    def save_and_read_back(self):
        self.monkeypatch.setattr(fetcher, "_get", lambda **keywords: self.table)
        fetcher.table_fetcher("exchanges")
        self.monkeypatch.setattr(fetcher, "_get", service_down)
        pd.testing.assert_frame_equal(fetcher.table_fetcher("exchanges"), self.table)


class SnoozeFile:
    """The update prompt's snooze file: without a usable one the user has never refused."""

    logger = ask_upgrade.__name__
    saves = True

    def __init__(self, tmp_path, monkeypatch, request):
        self.path = tmp_path / "user-data" / "latest_rejection_date.txt"
        self.path.parent.mkdir()
        monkeypatch.setattr(ask_upgrade, "LATEST_REJECTION_DATE_FILE_PATH", str(self.path))

    def read(self):
        assert ask_upgrade._read_latest_rejection_date() is None

    def save_and_read_back(self):
        ask_upgrade.__dict__["__update_latest_rejection_date_file"]()
        assert ask_upgrade._read_latest_rejection_date() == ask_upgrade.now_date()


class StoredSignIn:
    """The stored sign-in, read by the sign-in launcher: without a usable one the form opens empty. The
    package never writes it (README)."""

    logger = launcher.__name__
    saves = False

    def __init__(self, tmp_path, monkeypatch, request):
        self.path = tmp_path / "encrypted_login_credentials.pkl"
        monkeypatch.setattr(APIConfig, "CIPHER_KEY", Fernet.generate_key().decode("ascii"))
        monkeypatch.setattr(stored_sign_in, "ENCRYPTED_SIGN_IN_VAULT_LOCATION", str(self.path))
        stored_sign_in._get.cache_clear()
        request.addfinalizer(stored_sign_in._get.cache_clear)
        xlwings = request.getfixturevalue("xlwings_stand_in")
        self.book = xlwings.App().books.add()
        xlwings.set_caller(self.book)
        self.forms = []
        monkeypatch.setattr(launcher, "LoginGUI", self.record_form)

    def record_form(self, *arguments):
        self.forms.append(arguments)
        raise LookupError("the form is not opened here")

    def read(self):
        with pytest.raises(LookupError, match="the form is not opened here"):
            launcher.open_sign_in_panel()
        assert self.forms == [(self.book, None, None)]


READERS = {"query cache": QueryCache, "table copy": TableCopy, "snooze file": SnoozeFile,
           "stored sign-in": StoredSignIn}


@pytest.fixture
def reader(request, tmp_path, monkeypatch):
    """The test's reader, its file not yet there."""
    return READERS[request.param](tmp_path, monkeypatch, request)


def the_one_warning(caplog, reader) -> logging.LogRecord:
    [record] = [record for record in caplog.records if record.levelno >= logging.WARNING]
    assert record.name == reader.logger and record.exc_info is None
    return record


# ---- Damaged files: a short warning ------------------------------------------------------------------------

def copy_with(**members) -> bytes:
    document = ('{"columns": ["short_name"], "columns_dtype": "object", "dtypes": ["object"], '
                '"index": {"name": null, "range": [0, 2, 1]}, "data": [["NYSE", "USA"]]}')
    for name, value in members.items():
        document = re.sub(rf'"{name}": \[[^]]*\]', f'"{name}": {value}', document)
    return document.encode()


JUNK = 3 * MIB
# (reader, what the file holds, the error as the warning gives it): each file is over 3 MiB, and each error's
# own text (or repr) quotes all of it, or a chunk of thousands of characters for the snooze file.
DAMAGED_FILES = [
    pytest.param("query cache", b'{"version": 1, ' + b"\xff" * JUNK, "UnicodeDecodeError at byte 15",
                 id="query cache, undecodable"),
    pytest.param("query cache", b'{"version": 1, "entries": [["U0VMRUNUIDE=", [[{"datetime": "'
                 + b"x" * JUNK + b'"}]]]]}', "ValueError", id="query cache, a value its decoder quotes"),
    pytest.param("query cache", b'{"version": 1, "entries": ["' + b"x" * JUNK,
                 "JSONDecodeError at line 1 column 28 (char 27)", id="query cache, cut short"),
    pytest.param("table copy", b'{"columns": ' + b"\xff" * JUNK, "UnicodeDecodeError at byte 12",
                 id="table copy, undecodable"),
    pytest.param("table copy", copy_with(dtypes='["' + "x" * JUNK + '"]'), "TypeError",
                 id="table copy, a type its decoder quotes"),
    pytest.param("table copy", b'{"columns": ["' + b"x" * JUNK, "JSONDecodeError at line 1 column 14 (char 13)",
                 id="table copy, cut short"),
    pytest.param("snooze file", b"2026-" + b"\xff" * JUNK, "UnicodeDecodeError at byte 5",
                 id="snooze file, undecodable"),
    pytest.param("snooze file", b"2026-06-01" + b" " * JUNK, "ValueError", id="snooze file, overlong"),
    pytest.param("stored sign-in", b"\xff" * JUNK, "UnpicklingError", id="stored sign-in, garbage"),
    pytest.param("stored sign-in", pickle.dumps({"user_name": "x" * JUNK}), "TypeError",
                 id="stored sign-in, a text for a token"),
]


@pytest.mark.parametrize("reader, content, error", DAMAGED_FILES, indirect=["reader"])
def test_a_large_damaged_file_gives_one_short_warning_with_its_path_and_the_errors_class(reader, content, error,
                                                                                        caplog):
    reader.path.write_bytes(content)
    with caplog.at_level(logging.WARNING):
        reader.read()
    message = the_one_warning(caplog, reader).getMessage()
    assert len(message) < LONGEST_WARNING, message[:LONGEST_WARNING]
    assert message.startswith("Ignoring the unreadable ") and str(reader.path) in message
    assert f"({error})" in message


@pytest.mark.parametrize("reader", [name for name in READERS if READERS[name].saves], indirect=True)
def test_the_next_save_replaces_a_damaged_file(reader, caplog):
    reader.path.write_bytes(b"\xff" * 1024)
    with caplog.at_level(logging.WARNING):
        reader.read()
        reader.save_and_read_back()
    the_one_warning(caplog, reader)
    assert reader.path.is_file()


# ---- Anything but a regular file: damaged, never waited on -------------------------------------------------

@pytest.mark.parametrize("make", NOT_REGULAR_FILES.values(), ids=NOT_REGULAR_FILES.keys())
@pytest.mark.parametrize("reader", READERS, indirect=True)
def test_anything_but_a_regular_file_is_one_warning_and_no_wait(reader, make, caplog):
    make(reader.path)
    with caplog.at_level(logging.WARNING):
        without_waiting(reader.read, reader.path)
    message = the_one_warning(caplog, reader).getMessage()
    assert str(reader.path) in message and "(SpecialFileError)" in message


@pytest.mark.parametrize("make", NOT_REGULAR_FILES.values(), ids=NOT_REGULAR_FILES.keys())
@pytest.mark.parametrize("reader", [name for name in READERS if READERS[name].saves], indirect=True)
def test_the_next_save_replaces_what_is_not_a_regular_file_without_opening_it(reader, make, caplog):
    make(reader.path)
    with caplog.at_level(logging.WARNING):
        without_waiting(reader.read, reader.path)
        without_waiting(reader.save_and_read_back, reader.path)
    the_one_warning(caplog, reader)
    assert reader.path.is_file() and not reader.path.is_symlink()


# ---- The helpers the readers share -------------------------------------------------------------------------

@pytest.fixture
def regular_file(tmp_path):
    path = tmp_path / "regular"
    path.write_bytes(b"held")
    return path


def test_a_regular_file_or_a_link_to_one_is_read_as_open_reads_it(regular_file, tmp_path):
    link = tmp_path / "link"
    link.symlink_to(regular_file)
    for path in (regular_file, link, str(regular_file)):
        with open_read_back(path, "rb") as file:
            assert file.read() == b"held"
        with open_read_back(path, "r", encoding="ascii") as file:
            assert file.read() == "held" and file.encoding == "ascii"


@pytest.mark.parametrize("name", ["missing", "."], ids=["a missing file", "a folder"])
def test_a_missing_file_or_a_folder_gives_the_error_that_open_gives(tmp_path, name):
    path = tmp_path / name
    with pytest.raises(OSError) as expected:
        open(path)
    with pytest.raises(OSError) as given:
        open_read_back(path, "r")
    assert (type(given.value), given.value.args, given.value.filename) == (
        type(expected.value), expected.value.args, expected.value.filename)


def make_socket(path: Path) -> None:
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    listener.close()


@pytest.mark.parametrize("make", [*NOT_REGULAR_FILES.values(), make_socket], ids=[*NOT_REGULAR_FILES, "a socket"])
def test_anything_else_is_refused_as_a_special_file(tmp_path, make):
    import shutil

    path = tmp_path / "special"
    make(path)
    with pytest.raises(shutil.SpecialFileError, match="is not a regular file"):
        without_waiting(lambda: open_read_back(path, "rb").close(), path)


def test_a_pipe_put_in_place_after_the_look_is_still_refused_without_a_wait(tmp_path, regular_file, monkeypatch):
    """The path is looked at before it is opened; what is opened is looked at again, and opening does not wait."""
    import shutil

    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    regular_status = os.stat(regular_file)
    monkeypatch.setattr(os, "stat", lambda path, *args, **keywords: regular_status)
    with pytest.raises(shutil.SpecialFileError):
        without_waiting(lambda: open_read_back(pipe, "rb").close(), pipe)


@pytest.mark.parametrize("mode", ["w", "r+", "a", "x", "rt+"])
def test_only_reading_modes_are_taken(regular_file, mode):
    with pytest.raises(ValueError, match="mode 'r' or 'rb'"):
        open_read_back(regular_file, mode)
    assert regular_file.read_bytes() == b"held"


@pytest.mark.parametrize("error, told", [
    (UnicodeDecodeError("utf-8", b"ab\xff" + b"x" * MIB, 2, 3, "invalid start byte"), "UnicodeDecodeError at byte 2"),
    (json.JSONDecodeError("Expecting value", "\n" + "x" * MIB, 3),
     "JSONDecodeError at line 2 column 3 (char 3)"),
    (ValueError("x" * MIB), "ValueError"),
    (PermissionError(13, "Permission denied", "x" * MIB), "PermissionError"),
], ids=["undecodable", "JSON", "a value", "a system error"])
def test_the_warning_tells_the_errors_class_and_a_decoders_position_never_its_text(caplog, error, told):
    logger = logging.getLogger("tests.read_back")
    with caplog.at_level(logging.WARNING, logger=logger.name):
        warn_unreadable(logger, "thing", "/some/where", error)
        warn_unreadable(logger, "thing", "/some/where", error, outcome="it goes on")
    assert [record.getMessage() for record in caplog.records] == [
        f"Ignoring the unreadable thing /some/where ({told})",
        f"Ignoring the unreadable thing /some/where ({told}); it goes on",
    ]
