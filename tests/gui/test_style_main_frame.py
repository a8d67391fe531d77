"""The add-in's Tk roots get one look: taskbar identity (Windows), icon, topmost place, centred position."""

import ctypes
import importlib
import os
import tkinter
from pathlib import Path

import pytest

from tests.support.display import screenshot, screenshot_folder
from velquor.velquor.front_end.excel_addin.gui.utils import style_main_frame

# The package re-exports the function under the module's own name.
styling = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.utils.style_main_frame")

TOPMOST = ("attributes", "-topmost", True)
CENTRE = ("eval", "tk::PlaceWindow . center")


class RecordingRoot:
    """A Tk root stand-in that records the window calls made on it, and can fail one of them."""

    def __init__(self, calls, windowing_system, failing=None):
        self.calls = calls
        self.windowing_system = windowing_system
        self.failing = failing
        self.tk = self

    def _record(self, *call):
        self.calls.append(call)
        if call[0] == self.failing:
            raise tkinter.TclError(f"{call[0]} failed")

    def call(self, *words):
        if words == ("tk", "windowingsystem"):
            return self.windowing_system
        self._record("tk.call", *words)

    def wm_iconbitmap(self, *args):
        self._record("wm_iconbitmap", *args)

    def wm_iconphoto(self, *args):
        self._record("wm_iconphoto", *args)

    def attributes(self, *args):
        self._record("attributes", *args)

    def eval(self, *args):
        self._record("eval", *args)


class RecordingShell32:
    def __init__(self, calls, fails=False):
        self.calls = calls
        self.fails = fails

    def SetCurrentProcessExplicitAppUserModelID(self, identifier):
        self.calls.append(("SetCurrentProcessExplicitAppUserModelID", identifier))
        if self.fails:
            raise OSError("shell refused")


class RecordingWindll:
    def __init__(self, shell32):
        self.shell32 = shell32


@pytest.fixture
def calls():
    return []


@pytest.fixture
def windows_shell(monkeypatch, calls):
    """A recording `ctypes.windll`, as the interpreter has it on Windows."""
    shell32 = RecordingShell32(calls)
    monkeypatch.setattr(ctypes, "windll", RecordingWindll(shell32), raising=False)
    return shell32


def test_module_constants_name_the_icon_installed_beside_the_module():
    folder = styling.THIS_DIRECTORY_NAME
    assert folder == os.path.abspath(os.path.dirname(styling.__file__))
    assert styling.VELQUOR_LOGO_FILE_PATH == os.path.join(folder, "velquor_logo.ico")
    # A Windows icon file (ICONDIR: reserved 0, type 1), and the same picture for Tk elsewhere.
    assert Path(styling.VELQUOR_LOGO_FILE_PATH).read_bytes()[:4] == b"\x00\x00\x01\x00"
    assert Path(folder, "velquor_logo.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_on_windows_the_four_steps_run_in_order_and_again_at_each_styling(windows_shell, calls):
    root = RecordingRoot(calls, "win32")
    style_main_frame(root)
    once = [("SetCurrentProcessExplicitAppUserModelID", "velquor_excel_addin"),
            ("wm_iconbitmap", styling.VELQUOR_LOGO_FILE_PATH), TOPMOST, CENTRE]
    assert calls == once
    style_main_frame(root)
    assert calls == once * 2


def test_without_the_windows_shell_the_icon_is_loaded_as_a_photo(monkeypatch, calls):
    monkeypatch.delattr(ctypes, "windll", raising=False)
    style_main_frame(RecordingRoot(calls, "x11"))
    png = os.path.join(styling.THIS_DIRECTORY_NAME, "velquor_logo.png")
    assert calls == [("tk.call", "image", "create", "photo", "velquor_logo", "-file", png),
                     ("wm_iconphoto", True, "velquor_logo"), TOPMOST, CENTRE]


def test_a_failing_shell_call_leaves_the_window_untouched(windows_shell, calls):
    windows_shell.fails = True
    with pytest.raises(OSError, match="shell refused"):
        style_main_frame(RecordingRoot(calls, "win32"))
    assert calls == [("SetCurrentProcessExplicitAppUserModelID", "velquor_excel_addin")]


@pytest.mark.parametrize("failing", ["wm_iconbitmap", "attributes"])
def test_a_failing_step_stops_the_steps_after_it(windows_shell, calls, failing):
    with pytest.raises(tkinter.TclError, match=f"{failing} failed"):
        style_main_frame(RecordingRoot(calls, "win32", failing=failing))
    assert calls[-1][0] == failing and CENTRE not in calls


@pytest.fixture
def root(display):
    root = tkinter.Tk()
    root.title("Styled root")
    tkinter.Label(root, text="velquor", width=30, height=6).pack()
    root.update()
    yield root
    root.destroy()


def placement(root):
    root.update()
    return root.winfo_x(), root.winfo_y(), root.winfo_width(), root.winfo_height()


@pytest.mark.display
def test_a_real_root_is_topmost_centred_and_shows_the_icon(root, display):
    style_main_frame(root)
    x, y, width, height = placement(root)
    assert root.attributes("-topmost") == 1
    # Centred within a pixel or two (window-manager rounding).
    assert abs(x + width / 2 - root.winfo_screenwidth() / 2) <= 2
    assert abs(y + height / 2 - root.winfo_screenheight() / 2) <= 2
    assert (root.tk.call("image", "width", "velquor_logo"), root.tk.call("image", "height", "velquor_logo")) == (64, 64)
    screenshot(display, screenshot_folder() / "styled_root.png")

    images = root.tk.call("image", "names")
    style_main_frame(root)
    assert placement(root) == (x, y, width, height)
    assert root.tk.call("image", "names") == images and root.attributes("-topmost") == 1


@pytest.mark.display
def test_a_missing_icon_fails_with_the_toolkits_error_and_leaves_the_window_as_it_was(root, monkeypatch, tmp_path):
    monkeypatch.setattr(styling, "VELQUOR_LOGO_FILE_PATH", str(tmp_path / "velquor_logo.ico"))
    before = placement(root)
    with pytest.raises(tkinter.TclError, match="no such file"):
        style_main_frame(root)
    assert root.attributes("-topmost") == 0 and placement(root) == before
