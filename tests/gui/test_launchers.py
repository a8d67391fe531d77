"""The launchers of the add-in's windows: the sign-in launcher (the calling workbook, the stored or community
credentials, the form run in a `with` block) with the sign-in form itself, a real window whose API key is
never shown; the form launcher (sign-in first, the form class by name, the active workbook); and the window
launcher, which drops COM errors and shows every other error in a box."""

from __future__ import annotations

import importlib
import logging
import pickle
import re
import subprocess
import threading
import tkinter
import types

import pytest
from cryptography.fernet import Fernet

from velquor.velquor.back_end._login import stored_sign_in
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import AuthenticationError
from velquor.velquor.front_end.excel_addin.gui.open_window import open_window
from velquor.velquor.front_end.excel_addin.gui.login_gui import LoginGUI, open_sign_in_panel
from tests.support.common import API_KEY, CONNECTION_STRING_FAILURES, SEALED_PARTS, USER, Text, incorrect_type
from tests.support.display import screenshot, screenshot_folder, wait_for, window_ids

launcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.login_gui.open_sign_in_panel")
form_launcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.open_guided_panel")
window_launcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.open_window")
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


def nested_lists(depth: int) -> bytes:
    """A pickle of lists `depth` deep, made by hand: pickling one would exhaust the recursion limit."""
    return b"\x80\x02" + b"]" * depth + b"a" * (depth - 1) + b"."


def sealed(user_name, api_key, key=None) -> bytes:
    cipher = Fernet(key or Fernet.generate_key())
    return pickle.dumps({"user_name": cipher.encrypt(user_name.encode()), "api_key": cipher.encrypt(api_key.encode())})


DAMAGED_SIGN_INS = {
    "empty": b"",
    "truncated": sealed(USER, API_KEY)[:40],
    "garbage": b"not a pickle at all",
    "BOM": b"\xef\xbb\xbf" + sealed(USER, API_KEY),
    "nested": nested_lists(100_000),
    "not a dictionary": pickle.dumps([b"user", b"key"]),
    "texts for tokens": pickle.dumps({"user_name": USER, "api_key": API_KEY}),
    "a key missing": pickle.dumps({"user_name": b"token"}),
    "tokens of another key": sealed(USER, API_KEY),
    "planted code": pickle.dumps(subprocess.run),
    "a folder": None,
}


class SigningInForm(RecordingForm):
    """A sign-in form whose user signs in."""

    def main_loop(self):
        super().main_loop()
        APIConfig.set_credentials(USER, API_KEY)


@pytest.fixture
def damaged_sign_in(vault, tmp_path, request):
    """The stored sign-in file, damaged as the test's parameter says; its path."""
    path = tmp_path / "encrypted_login_credentials.pkl"
    if request.param is None:
        path.mkdir()
    else:
        path.write_bytes(request.param)
    return path


@pytest.mark.parametrize("damaged_sign_in", DAMAGED_SIGN_INS.values(), ids=DAMAGED_SIGN_INS.keys(), indirect=True)
def test_a_stored_sign_in_that_cannot_be_read_counts_as_none(damaged_sign_in, excel, forms, no_error_box, monkeypatch,
                                                             caplog):
    APIConfig.set_credentials(None, None)
    sign_in_log = []
    monkeypatch.setattr(launcher, "LoginGUI", SigningInForm(sign_in_log))
    with caplog.at_level(logging.WARNING):
        # The sign-in form asked by name opens empty...
        assert open_window("LoginGUI") is None
        # ...and a request form asks first, then opens once the user signed in.
        assert open_window("MotionPanel") is None
    assert [step[0] for step in sign_in_log].count("built") == 2
    assert sign_in_log[0] == ("built", (excel, None, None))
    assert [step[0] for step in forms] == ["built", "entered", "main_loop", "left"]
    assert [record.levelname for record in caplog.records] == ["WARNING", "WARNING"]
    assert all(str(damaged_sign_in) in record.getMessage() for record in caplog.records)
    assert API_KEY not in caplog.text
    with pytest.raises(Exception):  # other callers still hear of the damage
        stored_sign_in.get()


def test_without_a_calling_workbook_nothing_else_is_read(xlwings_stand_in, monkeypatch):
    monkeypatch.setattr(launcher, "get_stored_sign_in", lambda: pytest.fail("credentials read"))
    with pytest.raises(xlwings_stand_in.StandInFailure):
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
    worker = press_in_window(display, LoginGUI.TITLE, "Return", shot="sign_in_form.png")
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


# ---- The form launcher -----------------------------------------------------------------------------

@pytest.fixture
def forms(monkeypatch):
    """The launcher's table of forms holds one recording form, under the name "MotionPanel"."""
    log = []
    monkeypatch.setattr(form_launcher, "GUIDED_PANEL_SUBCLASSES", types.MappingProxyType({"MotionPanel": RecordingForm(log)}))
    return log


def test_the_form_classes_are_the_two_request_forms():
    from velquor.velquor.front_end.excel_addin.gui.guided_panel.data_dump_gui import DataDumpGUI
    from velquor.velquor.front_end.excel_addin.gui.guided_panel.motion_panel import MotionPanel

    assert dict(form_launcher.GUIDED_PANEL_SUBCLASSES) == {"MotionPanel": MotionPanel, "DataDumpGUI": DataDumpGUI}
    with pytest.raises(TypeError):
        form_launcher.GUIDED_PANEL_SUBCLASSES["GuidedPanel"] = object


def test_with_stored_credentials_the_form_opens_at_once_on_the_active_workbook(vault, excel, forms, monkeypatch):
    vault(USER, API_KEY)
    monkeypatch.setattr(form_launcher, "open_sign_in_panel", lambda: pytest.fail("sign-in form opened"))
    form_launcher.open_guided_panel("MotionPanel")
    active = excel.app.books.active
    assert active is not excel
    assert forms == [("built", (active,)), ("entered",), ("main_loop",), ("left", None)]
    assert (APIConfig._user_name, APIConfig._api_key) == (USER, API_KEY)


@pytest.mark.parametrize("name", ["motionpanel", "GuidedPanel", "LoginGUI"])
def test_an_unknown_form_name_fails_before_any_workbook_is_touched(xlwings_stand_in, name):
    # No calling workbook is set: asking the bridge for it would fail with another error.
    with pytest.raises(NameError, match=f"^name '{name}' is not defined$"):
        form_launcher._open_guided_panel(name)


@pytest.mark.parametrize("launch", [form_launcher.open_guided_panel, form_launcher._open_guided_panel])
def test_the_form_name_must_be_exactly_a_text(launch, monkeypatch):
    monkeypatch.setattr(form_launcher, "login", lambda: pytest.fail("signed in"))
    with pytest.raises(TypeError, match=re.escape(incorrect_type("subclass_name", "str", "Text"))):
        launch(Text("MotionPanel"))


def test_a_sign_in_error_other_than_missing_credentials_reaches_the_caller(monkeypatch, forms):
    failure = PermissionError("the stored sign-in is damaged")
    monkeypatch.setattr(form_launcher, "login", lambda: (_ for _ in ()).throw(failure))
    with pytest.raises(PermissionError) as raised:
        form_launcher.open_guided_panel("MotionPanel")
    assert raised.value is failure and forms == []


@pytest.mark.display
@pytest.mark.parametrize("key, opens", [("Escape", False), ("Return", True)])
def test_without_stored_credentials_the_sign_in_form_asks_first(display, vault, excel, forms, key, opens):
    APIConfig.set_credentials(None, None)
    worker = press_in_window(display, LoginGUI.TITLE, key)
    assert form_launcher.open_guided_panel("MotionPanel") is None
    worker.join(timeout=30)
    assert APIConfig._client_provided_credentials() is opens
    assert [step[0] for step in forms] == (["built", "entered", "main_loop", "left"] if opens else [])


# ---- The window launcher ---------------------------------------------------------------------------

@pytest.fixture
def launched(monkeypatch):
    """The two launchers behind `open_window`, replaced by recorders; set `failure` to make them raise."""
    class Launched(list):
        failure = None

    calls = Launched()

    def recorder(kind):
        def launch(*args):
            calls.append((kind, args))
            if calls.failure is not None:
                raise calls.failure
        return launch

    monkeypatch.setattr(window_launcher, "open_sign_in_panel", recorder("sign-in"))
    monkeypatch.setattr(window_launcher, "open_guided_panel", recorder("form"))
    return calls


@pytest.fixture
def no_error_box(monkeypatch):
    monkeypatch.setattr(window_launcher, "tkinter", types.SimpleNamespace(Tk=lambda: pytest.fail("an error box")))


@pytest.mark.parametrize("name, expected", [
    ("LoginGUI", ("sign-in", ())),
    ("loginGUI", ("form", ("loginGUI",))),
    ("MotionPanel", ("form", ("MotionPanel",))),
])
def test_the_name_chooses_the_launcher(launched, no_error_box, name, expected):
    assert open_window(name) is None
    assert launched == [expected]


@pytest.mark.parametrize("name, given", [(Text("LoginGUI"), "Text"), (None, "NoneType")])
def test_a_name_that_is_not_exactly_a_text_reaches_the_macro(launched, name, given):
    with pytest.raises(TypeError, match=re.escape(incorrect_type("GUI_subclass_name", "str", given))):
        open_window(name)
    assert launched == []


@pytest.mark.parametrize("class_name", ["com_error", "COM_Error"])
def test_com_errors_are_dropped_silently(launched, no_error_box, class_name):
    launched.failure = type(class_name, (Exception,), {})("automation failed")
    assert open_window("MotionPanel") is None


def test_interrupts_reach_the_macro(launched, no_error_box):
    launched.failure = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        open_window("LoginGUI")


def test_the_error_box_takes_exceptions_only():
    with pytest.raises(TypeError, match="'exception'"):
        window_launcher.__show_error_msgbox("not an exception")


class RecordedRoots:
    """The Tk roots the window launcher makes, real ones, with their fate."""

    def __init__(self):
        self.made = []
        outer = self

        class Root(tkinter.Tk):
            def __init__(self):
                super().__init__()
                self.destroyed = False
                outer.made.append(self)

            def destroy(self):
                self.destroyed = True
                super().destroy()

        self.Tk = Root


@pytest.mark.display
@pytest.mark.parametrize("name, failure, title", [
    ("DataDumpGUI", ValueError("Argument `target` cannot be an empty string."), "ValueError"),
    ("LoginGui", None, "NameError"),
])
def test_an_error_of_the_window_is_shown_in_a_box_then_the_macro_returns(display, monkeypatch, name, failure, title):
    """The second case runs the real form launcher: signed in, it finds no form of that name."""
    roots = RecordedRoots()
    monkeypatch.setattr(window_launcher, "tkinter", roots)
    if failure is not None:
        monkeypatch.setattr(window_launcher, "open_guided_panel", lambda name: (_ for _ in ()).throw(failure))
    else:
        monkeypatch.setattr(form_launcher, "login", lambda: None)
    worker = press_in_window(display, title, "Return", shot=f"error_box_{title}.png")
    assert open_window(name) is None
    worker.join(timeout=30)
    assert not worker.is_alive()
    root, = roots.made
    assert root.destroyed


@pytest.mark.display
def test_a_failing_error_box_reaches_the_macro_and_leaves_no_window(display, launched, monkeypatch):
    roots = RecordedRoots()
    monkeypatch.setattr(window_launcher, "tkinter", roots)
    box_failure = tkinter.TclError("no display for the box")

    class BrokenBase:
        @classmethod
        def show_error_msgbox(cls, exception, *, parent):
            raise box_failure

    monkeypatch.setattr(window_launcher, "GUI", BrokenBase)
    launched.failure = LookupError("window failed")
    with pytest.raises(tkinter.TclError) as raised:
        open_window("MotionPanel")
    assert raised.value is box_failure and box_failure.__context__ is launched.failure
    root, = roots.made
    assert root.destroyed


@pytest.mark.display
@pytest.mark.parametrize("text, expected", [
    (f"refused for key {API_KEY} at postgresql://{USER}:pa55word@db.example/forecasts",
     "refused for key ****** at ******"),
    *CONNECTION_STRING_FAILURES,
], ids=["key and URI", "key=value connection string", "URI connection string"])
def test_the_error_box_never_shows_the_api_key_or_a_connection_string(display, monkeypatch, text, expected):
    from velquor.velquor.front_end.excel_addin.gui.window_base import GUI

    monkeypatch.setattr(APIConfig, "_api_key", API_KEY)
    failure = ConnectionError(text)
    root = tkinter.Tk()
    root.withdraw()
    shown = []

    def read_the_box_and_close_it(attempts_left=100):
        # The box is Tk's own dialog, a child of its parent root; its message is a label.
        if root.tk.call("winfo", "exists", ".__tk__messagebox.msg"):
            shown.append(root.tk.call(".__tk__messagebox.msg", "cget", "-text"))
            root.tk.call(".__tk__messagebox.ok", "invoke")
        elif attempts_left:
            root.after(50, read_the_box_and_close_it, attempts_left - 1)
        else:
            root.destroy()  # ends the box's wait: the test then fails on `shown`

    root.after(50, read_the_box_and_close_it)
    try:
        GUI.show_error_msgbox(failure, parent=root)
    finally:
        if root.winfo_exists():
            root.destroy()
    box_text, = shown
    assert box_text == expected
    assert not [part for part in SEALED_PARTS if part in box_text]
