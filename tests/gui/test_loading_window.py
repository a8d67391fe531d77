"""The loading window: a real child process with a borderless, translucent 150x150 window, ended and
reaped when the block is left."""

from __future__ import annotations

import tkinter

import pytest

from velquor.velquor.front_end.excel_addin.gui.gif import GifManager
from tests.support.display import (screen_size, screenshot, screenshot_folder, visible_windows_of_size, wait_for,
                                   window_info, window_opacity)

pytestmark = pytest.mark.display


def loading_windows(display):
    return visible_windows_of_size(display, 150, 150)


def test_the_window_plays_in_a_child_process_for_the_length_of_the_block(display):
    manager = GifManager()
    with manager as bound:
        assert bound is None
        assert manager.process.is_alive() and manager.process.pid is not None
        window, = wait_for(lambda: loading_windows(display))
        info = window_info(display, window)
        assert window_opacity(display, window) == pytest.approx(0.3, abs=1e-6)
        assert info["Override Redirect State"] == "yes"
        screenshot(display, screenshot_folder() / "loading_window.png")
        centre_x = int(info["Absolute upper-left X"]) + 75
        centre_y = int(info["Absolute upper-left Y"]) + 75
        width, height = screen_size(display)
        assert abs(centre_x - width / 2) <= 2 and abs(centre_y - height / 2) <= 2
    assert manager.process.exitcode is not None, "the child was not reaped"
    assert wait_for(lambda: not loading_windows(display), timeout=5)


def test_an_error_of_the_block_reaches_the_caller_after_the_child_was_ended(display):
    manager = GifManager()
    failure = LookupError("the request failed")
    with pytest.raises(LookupError) as raised:
        with manager:
            raise failure
    assert raised.value is failure
    assert manager.process.exitcode is not None


def test_a_block_that_ends_at_once_leaves_no_child(display):
    manager = GifManager()
    with manager:
        pass
    assert manager.process.exitcode is not None


def test_one_manager_serves_one_block(display):
    manager = GifManager()
    with manager:
        pass
    with pytest.raises(AssertionError, match="cannot start a process twice"):
        manager.__enter__()


def test_the_child_is_a_fresh_interpreter_that_leaves_the_form_s_window_working(display):
    """A forked child would share the form's display connection and break it."""
    form_root = tkinter.Tk()
    try:
        form_root.title("Form under the loading window")
        form_root.update()
        manager = GifManager()
        assert manager.process._start_method == "spawn"
        with manager:
            assert wait_for(lambda: loading_windows(display))
            form_root.update()
        form_root.geometry("300x200")
        form_root.update()
        assert form_root.winfo_width() == 300
    finally:
        form_root.destroy()
