"""The update prompt: snoozed for two weeks after a No, asks only for a newer release, and stays silent
when the index cannot tell."""

from __future__ import annotations

import datetime
import logging
import re

import pytest

from tests.package_update.boxes import TODAY, NeverLaunched, release_list
from tests.support.common import Text, incorrect_type
from velquor.velquor.front_end.excel_addin.package_update.gui import ask_upgrade

TITLE = "Velquor Excel Add-in - New Release Available"
DAY = datetime.timedelta(days=1)


def message(version: str) -> str:
    return f"Velquor Excel add-in version {version} is out!\nWould you like to update your installation (recommended)?"


@pytest.fixture
def installed(monkeypatch):
    """Sets the installed version text."""
    return lambda version: monkeypatch.setattr(ask_upgrade, "THIS_VERSION", version)


@pytest.mark.service
class TestSnooze:
    """The local service lists 0.0.9 and 0.1.0; with 0.1.0 installed a check that goes ahead asks the
    index and shows nothing."""

    @pytest.fixture(autouse=True)
    def up_to_date(self, service_index, installed, today):
        installed("0.1.0")

    @pytest.mark.parametrize("content, asks_index", [
        ((TODAY - 14 * DAY).isoformat(), False),
        ((TODAY - 15 * DAY).isoformat(), True),
        ((TODAY - 15 * DAY).isoformat() + "\n", True),
        (None, True),
    ], ids=["refused 14 days ago", "refused 15 days ago", "with a line end", "no file"])
    def test_a_refusal_silences_the_next_14_days(self, service_index, snooze_file, content, asks_index):
        if content is not None:
            snooze_file.parent.mkdir()
            snooze_file.write_text(content)
        result = ask_upgrade.conditionally_ask_upgrade(NeverLaunched())
        assert result == ((None, "0.1.0") if asks_index else (None, None))
        assert len(service_index.release_list_requests()) == asks_index
        assert (snooze_file.read_text() if content is not None else not snooze_file.exists()) == (content or True)


@pytest.mark.parametrize("installed_version, releases, latest, asked", [
    ("0.1.0", ["0.0.9", "0.1.0", "0.2.0"], "0.2.0", True),
    ("0.1.0", ["0.0.9", "0.1.0"], "0.1.0", False),
    ("1.3.0", ["1.1.0", "1.2.0"], "1.2.0", False),  # newer than every release: no downgrade
    ("0.1.0", ["0.1.0", "0.2.0b1", "0.2.0rc1"], "0.1.0", False),  # no pre-release for a final release
    ("0.1.0", ["0.2.0a1"], None, False),
    ("0.2.0-beta.1", ["0.1.0", "0.2.0b1"], "0.2.0b1", False),
    ("0.2.0-beta.1", ["0.2.0b1", "0.2.0b2"], "0.2.0b2", True),
    ("0.2.0-alpha.3", ["0.2.0a3", "0.1.0"], "0.2.0a3", False),
    ("0.2.0-alpha.3", ["0.2.0a3", "0.2.0b1", "0.2.0"], "0.2.0", True),
    ("0.2.0-rc.1", ["0.2.0rc1", "0.2.0"], "0.2.0", True),
])
def test_asks_only_for_a_newer_release(release_host, answering_shell, installed, today, installed_version, releases,
                                       latest, asked):
    installed(installed_version)
    release_host.serve(releases)
    shell = answering_shell("yes")
    assert ask_upgrade.conditionally_ask_upgrade(shell) == ((True if asked else None), latest)
    assert [seen["message"] for seen in shell.seen] == ([message(latest)] if asked else [])
    assert shell.launches == asked


def test_a_no_is_remembered_for_two_weeks(release_host, answering_shell, installed, today, snooze_file):
    installed("0.1.0")
    release_host.serve(["0.1.0", "0.2.0"])
    shell = answering_shell("no", "update-prompt.png")
    assert ask_upgrade.conditionally_ask_upgrade(shell) == (False, "0.2.0")
    assert shell.seen == [{"title": TITLE, "message": message("0.2.0"), "on_screen": True}]
    assert snooze_file.read_bytes() == b"2026-06-15"
    today.set(TODAY + DAY)
    assert ask_upgrade.conditionally_ask_upgrade(NeverLaunched()) == (None, None)
    assert len(release_host.arrivals) == 1


def test_a_yes_leaves_the_snooze_file_alone_and_the_next_call_asks_again(release_host, answering_shell, installed,
                                                                         today, snooze_file):
    installed("0.1.0")
    release_host.serve(["0.1.0", "0.2.0"])
    snooze_file.parent.mkdir()
    snooze_file.write_text("2026-01-01")
    shell = answering_shell("yes")
    for _ in range(2):
        assert ask_upgrade.conditionally_ask_upgrade(shell) == (True, "0.2.0")
    assert len(shell.seen) == 2 and snooze_file.read_text() == "2026-01-01"


@pytest.mark.parametrize("damage", [
    b"", b"2026-0", b"last week", b"15/06/2026", b"\x00", b"\xef\xbb\xbf2026-06-01", b"\xff\xfe\x80",
    b"2026-06-01" + b" " * 100, (TODAY + 3 * DAY).isoformat().encode(), "folder",
], ids=["empty", "truncated", "words", "another format", "NUL", "BOM", "undecodable", "overlong", "future date",
        "a folder"])
def test_a_snooze_file_without_a_past_date_counts_as_no_refusal(release_host, answering_shell, installed, today,
                                                                snooze_file, caplog, damage):
    installed("0.1.0")
    release_host.serve(["0.1.0", "0.2.0"])
    snooze_file.parent.mkdir()
    if damage == "folder":
        snooze_file.mkdir()
    else:
        snooze_file.write_bytes(damage)
    with caplog.at_level(logging.WARNING, logger=ask_upgrade.__name__):
        assert ask_upgrade.conditionally_ask_upgrade(answering_shell("no")) == (False, "0.2.0")
    assert str(snooze_file) in caplog.records[0].getMessage()
    if damage == "folder":  # the No cannot be remembered there, and says so; the prompt still works
        assert [record.levelname for record in caplog.records] == ["WARNING", "WARNING"]
        assert ask_upgrade.conditionally_ask_upgrade(answering_shell("yes")) == (True, "0.2.0")
    else:  # the No replaced the file: the next two weeks are quiet
        assert len(caplog.records) == 1 and snooze_file.read_bytes() == b"2026-06-15"
        today.set(TODAY + 14 * DAY)
        assert ask_upgrade.conditionally_ask_upgrade(NeverLaunched()) == (None, None)


@pytest.mark.parametrize("year, text", [(2026, "2026-06-15"), (987, "0987-06-15")])
def test_the_snooze_file_holds_the_ten_characters_of_the_date(today, snooze_file, year, text):
    today.set(datetime.date(year, 6, 15))
    ask_upgrade.__dict__["__update_latest_rejection_date_file"]()
    assert snooze_file.read_bytes() == text.encode()


def test_a_no_that_cannot_be_written_is_logged_and_still_answered(release_host, answering_shell, installed, today,
                                                                 monkeypatch, caplog):
    installed("0.1.0")
    release_host.serve(["0.2.0"])
    # A folder where nobody, root included, can create a file; the file is simply absent there.
    monkeypatch.setattr(ask_upgrade, "LATEST_REJECTION_DATE_FILE_PATH", "/proc/latest_rejection_date.txt")
    with caplog.at_level(logging.WARNING, logger=ask_upgrade.__name__):
        assert ask_upgrade.conditionally_ask_upgrade(answering_shell("no")) == (False, "0.2.0")
    [record] = caplog.records
    assert "could not be remembered" in record.getMessage() and issubclass(record.exc_info[0], OSError)


@pytest.mark.parametrize("fault", ["status 503", "no releases", "not JSON", "no answer"])
def test_a_failed_or_slow_lookup_leaves_the_prompt_silent(release_host, installed, today, snooze_file, caplog, fault):
    installed("0.1.0")
    if fault == "no answer":
        release_host.hang()
    else:
        release_host.answer(*{"status 503": (503, b"down"), "no releases": (200, b"{}"),
                              "not JSON": (200, b"<html/>")}[fault])
    with caplog.at_level(logging.WARNING, logger=ask_upgrade.__name__):
        assert ask_upgrade.conditionally_ask_upgrade(NeverLaunched()) == (None, None)
    assert "no update is offered" in caplog.text and not snooze_file.exists()


def test_the_newest_version_must_be_exactly_a_text(display):
    with pytest.raises(TypeError, match=re.escape(incorrect_type("latest_version", "str", "Text"))):
        ask_upgrade.__dict__["__ask_upgrade"](NeverLaunched(), Text("0.2.0"))
