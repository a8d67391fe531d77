"""The message-box root: made only by `launch`, hidden and styled, one at a time, destroyed once."""

from __future__ import annotations

import re
import tkinter

import pytest

from tests.support.common import Text, incorrect_type
from velquor.velquor.front_end.excel_addin.package_update.gui import main_frame_shell
from velquor.velquor.front_end.excel_addin.package_update.gui.main_frame_shell import MainFrameShell

pytestmark = pytest.mark.display


def destroyed(root: tkinter.Tk) -> bool:
    try:
        root.winfo_exists()
    except tkinter.TclError:
        return True
    return False


def test_no_window_without_launch(display):
    with MainFrameShell() as shell:
        assert shell.root_window is None
    assert shell.root_window is None and tkinter._default_root is None


def test_launch_styles_a_new_root_while_visible_then_hides_it_and_leaving_destroys_it(display, monkeypatch):
    styled = []

    def style_and_record(root_window):
        styled.append((root_window, root_window.state()))
        style(root_window)

    style = main_frame_shell.style_main_frame
    monkeypatch.setattr(main_frame_shell, "style_main_frame", style_and_record)
    with MainFrameShell() as shell:
        shell.launch()
        root = shell.root_window
        assert isinstance(root, tkinter.Tk) and root.state() == "withdrawn"
        assert styled == [(root, "normal")]
    assert destroyed(root) and shell.root_window is None


def test_a_second_launch_replaces_the_first_root(display):
    with MainFrameShell() as shell:
        shell.launch()
        first = shell.root_window
        shell.launch()
        second = shell.root_window
        assert destroyed(first) and not destroyed(second)
    assert destroyed(second)


def test_destroy_forgets_the_root_so_a_second_destroy_and_leaving_are_harmless(display):
    with MainFrameShell() as shell:
        shell.launch()
        root = shell.root_window
        shell.destroy()
        shell.destroy()
    assert destroyed(root) and shell.root_window is None


def test_an_error_in_the_block_destroys_the_root_and_goes_on(display):
    shell = MainFrameShell()
    with pytest.raises(LookupError, match="inside"):
        with shell:
            shell.launch()
            root = shell.root_window
            raise LookupError("inside")
    assert destroyed(root)


@pytest.mark.parametrize("variant, button, answer", [
    ("askyesno", "yes", True),
    ("askyesno", "no", False),
    ("askokcancel", "ok", True),
    ("askokcancel", "cancel", False),
    ("showinfo", "ok", None),
])
def test_each_box_is_shown_on_the_root_and_answered_through_its_buttons(answering_shell, variant, button, answer):
    shell = answering_shell(button)
    with shell:
        shell.launch()
        assert getattr(shell, variant)(title="Velquor", message="Go on?") is answer
    [seen] = shell.seen
    assert seen == {"title": "Velquor", "message": "Go on?", "on_screen": True}


@pytest.mark.parametrize("launched", [False, True], ids=["never launched", "destroyed"])
def test_a_box_without_a_root_is_refused(display, launched):
    shell = MainFrameShell()
    if launched:
        shell.launch()
        shell.destroy()
    with pytest.raises(AssertionError):
        shell.askyesno(title="t", message="m")


@pytest.mark.parametrize("call, message", [
    (lambda shell: shell.askyesno(title=Text("t"), message="m"), incorrect_type("title", "str", "Text")),
    (lambda shell: shell.showinfo(title="t", message=b"m"), incorrect_type("message", "str", "bytes")),
    (lambda shell: shell._pop_msgbox("t", "m", variant=Text("showinfo")), incorrect_type("variant", "str", "Text")),
    (lambda shell: shell.askyesno("t", "m"), "incompatible function arguments"),
    (lambda shell: shell.askokcancel(title="t"), "incompatible function arguments"),
])
def test_wrong_arguments_are_refused_before_any_box(display, call, message):
    with MainFrameShell() as shell:
        shell.launch()
        with pytest.raises(TypeError, match=re.escape(message)):
            call(shell)


def test_an_unknown_variant_fails_before_any_box(display):
    with MainFrameShell() as shell:
        shell.launch()
        with pytest.raises(AttributeError, match="askmaybe"):
            shell._pop_msgbox("t", "m", variant="askmaybe")
