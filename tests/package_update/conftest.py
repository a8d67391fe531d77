"""Fixtures of the update prompt: a private snooze file, a fixed today, the release list's hosts and
message boxes answered from the test through their own buttons."""

from __future__ import annotations

import json

import pytest

from tests.package_update.boxes import TODAY, AnsweringShell
from tests.support.display import screenshot_folder
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.front_end.excel_addin.package_update.gui import ask_upgrade


@pytest.fixture(autouse=True)
def snooze_file(tmp_path, monkeypatch):
    """The snooze file's path, in the test's folder (absent until written)."""
    path = tmp_path / "user-data" / "latest_rejection_date.txt"
    monkeypatch.setattr(ask_upgrade, "LATEST_REJECTION_DATE_FILE_PATH", str(path))
    return path


@pytest.fixture
def today(monkeypatch):
    """The prompt's today, fixed; `today.set(date)` moves it."""

    class Today:
        def __init__(self):
            self.date = TODAY

        def set(self, date):
            self.date = date

    fixed = Today()
    monkeypatch.setattr(ask_upgrade, "now_date", lambda: fixed.date)
    return fixed


@pytest.fixture
def release_host(https_host, monkeypatch):
    """The test HTTPS host as the package index; `release_host.serve(versions)` sets the release list."""

    def serve(versions):
        https_host.answer(200, json.dumps({"info": {}, "releases": {version: [] for version in versions}}).encode())

    https_host.serve = serve
    monkeypatch.setattr(APIConfig, "PACKAGE_INDEX_ADDRESS", https_host.address)
    return https_host


@pytest.fixture
def service_index(service_config, clean_control):
    """The local service's HTTPS host as the package index (its default), with its records cleared."""
    return clean_control


@pytest.fixture
def answering_shell(display):
    """Makes shells that answer their boxes with a button ("yes", "no", "ok", "cancel"); each is left
    (its root destroyed) at the end of the test."""
    made = []

    def make(button: str, picture_name: str | None = None) -> AnsweringShell:
        picture = str(screenshot_folder() / picture_name) if picture_name else None
        shell = AnsweringShell(button, display, picture)
        made.append(shell)
        return shell

    yield make
    for shell in made:
        shell.destroy()
