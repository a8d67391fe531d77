"""The extended CA bundle: its format, reuse, ageing and the week-old file removal."""

from __future__ import annotations

import base64
import datetime as dt
import logging
import ssl
import threading
from pathlib import Path

import pytest

from velquor.velquor.back_end._store_bridge.conn_wrapper.ca_bundle import (
    ExtendedCABundlePemAssembler,
    PemAssembler,
)
from velquor.velquor.back_end._store_bridge.conn_wrapper.ca_bundle import pem_assembler
from velquor.velquor.back_end._store_bridge.conn_wrapper.utils import path_remover

from tests.support.common import Undecided

BEGIN, END = "-----BEGIN CERTIFICATE-----\n", "-----END CERTIFICATE-----\n"
ONE_WEEK = dt.timedelta(weeks=1)


def file_time_stamp(path) -> dt.datetime:
    return dt.datetime.fromtimestamp(path.stat().st_ctime)


def default_part(pems) -> str:
    """The expected default part: each certificate's DER in Base64 on a single line."""
    return "".join(f"{BEGIN}{base64.b64encode(ssl.PEM_cert_to_DER_cert(pem.decode())).decode()}\n{END}"
                   for pem in pems)


def test_the_bundle_files_are_named_for_the_download():
    assert Path(pem_assembler.THIS_DIRECTORY_NAME) == Path(pem_assembler.__file__).parent
    assert Path(ExtendedCABundlePemAssembler.SERVICE_CA_BUNDLE_FILE_PATH).name == "service.ca-bundle"


@pytest.mark.parametrize("service_text, expected_service_part", [
    (None, ""),
    ("", "\n"),
    ("\n \t\n-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
    ("SERVICE\n", "SERVICE\n"),
], ids=["absent", "empty", "leading-blanks-no-line-end", "ends-with-line-end"])
def test_bundle_is_the_service_part_then_the_trust_store(bundle_files, small_trust_store, service_text,
                                                         expected_service_part):
    service, extended = bundle_files
    if service_text is not None:
        service.write_text(service_text)
    with PemAssembler(True):
        built = extended.read_text()
    assert built == expected_service_part + default_part(small_trust_store)
    # The 4096-bit certificate's Base64 is far longer than a PEM line, and still on one line.
    longest = max(built.splitlines(), key=len)
    assert len(longest) > 700 and base64.b64decode(longest, validate=True)


def test_ca_certs_is_a_fresh_lazy_iterable(bundle_files, small_trust_store):
    assembler = PemAssembler(False)
    first, second = assembler.ca_certs, assembler.ca_certs
    assert first is not second
    expected = [base64.b64encode(ssl.PEM_cert_to_DER_cert(pem.decode())) for pem in small_trust_store]
    assert list(first) == expected and list(second) == expected


def test_default_part_is_read_through_the_instances_ca_certs(bundle_files):
    class OneCertificate(PemAssembler):
        @property
        def ca_certs(self):
            return iter([b"QUJD"])

    _, extended = bundle_files
    with OneCertificate(False):
        assert extended.read_text() == f"{BEGIN}QUJD\n{END}"


def test_defensive_blocks_nest_in_one_thread_and_take_turns_across_threads(bundle_files, small_trust_store):
    order = []

    def other_thread():
        with PemAssembler(True, defensive_mode=True):
            order.append("other thread")

    with PemAssembler(True, defensive_mode=True):
        with PemAssembler(False, defensive_mode=True):  # re-enters the class lock, and its rebuild too
            order.append("nested")
        other = threading.Thread(target=other_thread)
        other.start()
        other.join(timeout=0.5)  # it cannot finish before this block's exit; the wait only gives it the chance
        order.append("first block")
    other.join()
    assert order == ["nested", "first block", "other thread"]


def test_existing_bundle_is_reused_or_rebuilt_by_the_flag(bundle_files, small_trust_store):
    service, extended = bundle_files
    extended.write_text("KEPT\n")
    service.write_text("NEW SERVICE\n")
    with PemAssembler(True):
        assert extended.read_text() == "KEPT\n"
    with PemAssembler(False):
        assert extended.read_text() == "NEW SERVICE\n" + default_part(small_trust_store)


def test_bundle_is_reused_for_a_week_then_aged_out_and_rebuilt(bundle_files, small_trust_store, clock):
    service, extended = bundle_files
    with PemAssembler(True):
        pass
    built_at = file_time_stamp(extended)
    clock.now_value = built_at + ONE_WEEK  # exactly one week old: kept
    with PemAssembler(True):
        pass
    assert extended.exists()
    service.write_text("ROTATED\n")
    clock.now_value = built_at + ONE_WEEK + dt.timedelta(seconds=1)
    with PemAssembler(True):
        assert not extended.read_text().startswith("ROTATED")  # an old file still serves its block
    assert not extended.exists()
    clock.now_value = None
    with PemAssembler(True):
        assert extended.read_text().startswith("ROTATED\n")


def test_ageing_a_bundle_already_removed_is_not_an_error(bundle_files, small_trust_store, clock, caplog):
    _, extended = bundle_files
    with caplog.at_level(logging.WARNING, logger=pem_assembler.__name__):
        with PemAssembler(True):
            extended.unlink()  # another holder aged it out meanwhile
            clock.now_value = dt.datetime.now() + 2 * ONE_WEEK
    assert caplog.records == [] and not extended.exists()


def test_a_bundle_that_cannot_be_aged_out_leaves_a_warning_and_the_block_succeeds(bundle_files, small_trust_store,
                                                                                clock, caplog):
    _, extended = bundle_files
    with caplog.at_level(logging.WARNING, logger=pem_assembler.__name__):
        with PemAssembler(True):
            extended.unlink()
            extended.mkdir()  # what now stands at the path cannot be removed as a file
            clock.now_value = dt.datetime.now() + 2 * ONE_WEEK
    (record,) = caplog.records
    assert record.levelno == logging.WARNING
    assert record.getMessage() == f"Could not age out the extended CA bundle: [Errno 21] Is a directory: '{extended}'"
    assert extended.is_dir()


def test_error_in_the_block_reaches_the_caller_after_ageing(bundle_files, small_trust_store, clock):
    _, extended = bundle_files
    clock.now_value = dt.datetime.now() + 2 * ONE_WEEK
    with pytest.raises(ZeroDivisionError):
        with PemAssembler(True):
            1 / 0
    assert not extended.exists()


def test_failed_rebuild_keeps_the_old_bundle_and_frees_the_lock(bundle_files, small_trust_store):
    service, extended = bundle_files
    extended.write_text("OLD\n")
    service.mkdir()  # unreadable as a file
    with pytest.raises(IsADirectoryError):
        with PemAssembler(False, defensive_mode=True):
            pass
    assert extended.read_text() == "OLD\n"
    assert class_lock_is_free()


def class_lock_is_free():
    """Whether another thread can take the class lock at once."""
    taken = []

    def try_to_take_the_lock():
        taken.append(PemAssembler.rlock.acquire(blocking=False))
        if taken[-1]:
            PemAssembler.rlock.release()

    other = threading.Thread(target=try_to_take_the_lock)
    other.start()
    other.join()
    return taken == [True]


@pytest.mark.parametrize("on_entry, on_exit", [(True, False), (False, True)])
def test_the_exit_gives_back_what_the_entry_took_whatever_the_mode_became(bundle_files, small_trust_store,
                                                                          on_entry, on_exit):
    assembler = PemAssembler(True, defensive_mode=on_entry)
    with assembler:
        assembler.defensive_mode = on_exit
    assert class_lock_is_free()


@pytest.mark.parametrize("make", [
    lambda: PemAssembler(Undecided()),
    lambda: PemAssembler(True, defensive_mode=Undecided()),
], ids=["use_cached_file", "defensive_mode"])
def test_an_error_of_a_flags_truth_test_propagates(bundle_files, small_trust_store, make):
    _, extended = bundle_files
    extended.write_text("KEPT\n")
    with pytest.raises(LookupError, match="no answer"):
        with make():
            pass
    assert extended.read_text() == "KEPT\n"


class TestPathRemover:
    @pytest.fixture
    def old_file(self, tmp_path):
        path = tmp_path / "bundle"
        path.write_text("x")
        return path

    @pytest.mark.parametrize("age, removed", [
        (ONE_WEEK + dt.timedelta(seconds=1), True),
        (ONE_WEEK, False),
        (ONE_WEEK - dt.timedelta(seconds=1), False),
    ], ids=["week-and-a-second", "exactly-a-week", "younger"])
    def test_only_files_older_than_a_week_are_removed(self, old_file, clock, age, removed):
        clock.now_value = file_time_stamp(old_file) + age
        assert path_remover._is_file_too_old(str(old_file)) is removed
        path_remover.conditionally_delete_file(str(old_file))
        assert old_file.exists() is not removed

    def test_missing_file_raises(self, tmp_path):
        with pytest.raises(FileNotFoundError):
            path_remover.conditionally_delete_file(str(tmp_path / "absent"))

    @pytest.mark.parametrize("function", ["conditionally_delete_file", "_is_file_too_old",
                                          "__lookup_file_creation_datetime"])
    @pytest.mark.parametrize("value, type_name", [
        (type("Text", (str,), {})("x"), "Text"), (None, "NoneType"), (b"x", "bytes"), (Path("x"), "PosixPath"),
    ])
    def test_anything_but_exact_str_is_refused(self, old_file, function, value, type_name):
        with pytest.raises(TypeError) as raised:
            getattr(path_remover, function)(value)
        assert str(raised.value) == (
            f"Argument 'file_path' has incorrect type (expected str, got {type_name})")
