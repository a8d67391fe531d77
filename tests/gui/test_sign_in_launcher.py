"""The sign-in launcher: the calling workbook, the stored (or community) credentials, the form run in a
`with` block; and the sign-in form itself, a real window whose API key is never shown."""

from __future__ import annotations

import importlib
import pickle
import subprocess
import threading

import pytest
from cryptography.fernet import Fernet

from velquor.velquor.back_end._login import stored_sign_in
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.front_end.excel_addin.gui.login_gui import LoginGUI, open_sign_in_panel
from tests.support.common import API_KEY, USER
from tests.support.display import screenshot, screenshot_folder, wait_for, window_ids

launcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.login_gui.open_sign_in_panel")
COMMUNITY = ("community", "C0mmunityKey0123456789abc")


@pytest.fixture
def vault(tmp_path, monkeypatch):
    """An empty sign-in file location with a cipher key of its own; the settings' credentials are
    restored afterwards. Call the result with a user name and key to store them."""
    key = Fernet.generate_key()
    path = tmp_path / "encrypted_login_credentials.pkl"
    monkeypatch.setattr(APIConfig, "CIPHER_KEY", key.decode("ascii"))
    monkeypatch.setattr(APIConfig, "COMMUNITY_USER_NAME", COMMUNITY[0])
    monkeypatch.setattr(APIConfig, "COMMUNITY_API_KEY", COMMUNITY[1])
    monkeypatch.setattr(APIConfig, "_user_name", APIConfig._user_name)
    monkeypatch.setattr(APIConfig, "_api_key", APIConfig._api_key)
    monkeypatch.setattr(stored_sign_in, "ENCRYPTED_SIGN_IN_VAULT_LOCATION", str(path))
    stored_sign_in._get.cache_clear()

    def store(user_name: str, api_key: str) -> None:
        sealed = {"user_name": Fernet(key).encrypt(user_name.encode()), "api_key": Fernet(key).encrypt(api_key.encode())}
        path.write_bytes(pickle.dumps(sealed))

    yield store
    stored_sign_in._get.cache_clear()


@pytest.fixture
def excel(xlwings_stand_in):
    """An Excel instance with the calling workbook and, active, another one."""
    app = xlwings_stand_in.App()
    calling = app.books.add()
    app.books.add()
    xlwings_stand_in.set_caller(calling)
    return calling


class RecordingForm:
    """Records how the launcher builds, enters, runs and leaves the form."""

    def __init__(self, log, main_loop_error=None):
        self.log, self.main_loop_error = log, main_loop_error

    def __call__(self, *args):
        self.log.append(("built", args))
        return self

    def __enter__(self):
        self.log.append(("entered",))
        return self

    def main_loop(self):
        self.log.append(("main_loop",))
        if self.main_loop_error:
            raise self.main_loop_error

    def __exit__(self, *exc_info):
        self.log.append(("left", exc_info[1]))


@pytest.mark.parametrize("stored, expected", [(None, COMMUNITY), ((USER, API_KEY), (USER, API_KEY))])
def test_the_form_gets_the_calling_workbook_and_the_stored_or_community_credentials(
        vault, excel, monkeypatch, stored, expected):
    if stored:
        vault(*stored)
    log = []
    monkeypatch.setattr(launcher, "LoginGUI", RecordingForm(log))
    assert open_sign_in_panel() is None
    assert log == [("built", (excel, *expected)), ("entered",), ("main_loop",), ("left", None)]


def test_without_a_calling_workbook_nothing_else_is_read(xlwings_stand_in, monkeypatch):
    monkeypatch.setattr(launcher, "get_stored_sign_in", lambda: pytest.fail("credentials read"))
    with pytest.raises(xlwings_stand_in.NotCalledFromExcel):
        open_sign_in_panel()


def test_an_error_of_the_form_reaches_the_caller_after_the_form_was_left(vault, excel, monkeypatch):
    log, failure = [], OSError("window failed")
    monkeypatch.setattr(launcher, "LoginGUI", RecordingForm(log, main_loop_error=failure))
    with pytest.raises(OSError) as raised:
        open_sign_in_panel()
    assert raised.value is failure and log[-1] == ("left", failure)


@pytest.mark.parametrize("credentials, message", [
    (("a", "b", "c"), r"too many values to unpack \(expected 2\)"),
    (("a",), r"not enough values to unpack \(expected 2, got 1\)"),
    (iter(["a", "b"]), None),
])
def test_the_stored_credentials_are_exactly_two_values(excel, monkeypatch, credentials, message):
    log = []
    monkeypatch.setattr(launcher, "get_stored_sign_in", lambda: credentials)
    monkeypatch.setattr(launcher, "LoginGUI", RecordingForm(log))
    if message is None:
        open_sign_in_panel()
        assert log[0] == ("built", (excel, "a", "b"))
    else:
        with pytest.raises(ValueError, match=message):
            open_sign_in_panel()
        assert log == []


def test_the_launcher_takes_no_argument():
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        open_sign_in_panel("LoginGUI")


# ---- The sign-in form, a real window ---------------------------------------------------------------

def press_in_window(display, title, *keys, shot=None):
    """From a thread: waits for the window, optionally saves a screenshot, then presses `keys` in it."""
    def run():
        found = wait_for(lambda: window_ids(display, title))
        if not found:
            return
        if shot:
            screenshot(display, screenshot_folder() / shot)
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0], "key", *keys], env={"DISPLAY": display},
                       check=False, timeout=10)
    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    return worker


@pytest.mark.display
def test_signing_in_makes_the_typed_credentials_those_of_later_requests(display, vault, excel):
    vault(USER, API_KEY)
    APIConfig.set_credentials(None, None)
    worker = press_in_window(display, LoginGUI.TITLE, "Return", shot="i17_sign_in_form.png")
    open_sign_in_panel()
    worker.join(timeout=30)
    assert APIConfig._client_provided_credentials()
    assert (APIConfig._user_name, APIConfig._api_key) == (USER, API_KEY)


@pytest.mark.display
def test_leaving_the_form_changes_nothing(display, vault, excel):
    APIConfig.set_credentials(None, None)
    worker = press_in_window(display, LoginGUI.TITLE, "Escape")
    open_sign_in_panel()
    worker.join(timeout=30)
    assert not APIConfig._client_provided_credentials()


@pytest.mark.display
def test_the_api_key_is_masked_and_missing_input_is_asked_for(display, vault):
    APIConfig.set_credentials(None, None)
    with LoginGUI("book", "bob", None) as form:
        assert form.api_key_entry_widget.cget("show") == "*"
        form.sign_in()
        assert form.message_label_widget.cget("text") == LoginGUI.MISSING_INPUT_MESSAGE
        assert form.root_window is not None and not APIConfig._client_provided_credentials()
        form.api_key_entry_widget.insert(0, " s3cret ")
        form.sign_in()
        assert form.root_window is None
    assert (APIConfig._user_name, APIConfig._api_key) == ("bob", "s3cret")
