"""What the update prompt's tests share: a fixed today, release lists, and a shell whose message boxes
are answered through their own buttons."""

from __future__ import annotations

import datetime

from tests.support.display import screenshot, window_ids
from velquor.velquor.front_end.excel_addin.package_update.gui.main_frame_shell import MainFrameShell

TODAY = datetime.date(2026, 6, 15)
BOX = ".__tk__messagebox"  # the path Tk gives the message box of a root
WAIT_STEPS, STEP_MS = 200, 25  # up to 5 seconds for a box to show


def release_list(*versions: str) -> dict:
    """A release list for the local service: version to upload time."""
    return {version: "2026-01-01T12:00:00" for version in versions}


class AnsweringShell(MainFrameShell):
    """A real shell whose message boxes are answered by pressing one of their buttons, once shown.

    What each box showed (window title, message, whether it was on screen) is kept in `seen`; with
    `picture` set, the screen is saved there while the box is up."""

    def __init__(self, button: str, display: str, picture: str | None = None):
        super().__init__()
        self.button, self.display, self.picture = button, display, picture
        self.seen: list[dict] = []
        self.launches = 0

    def launch(self):
        super().launch()
        self.launches += 1
        self.root_window.after(STEP_MS, self._answer, WAIT_STEPS)

    def _answer(self, steps_left: int):
        root = self.root_window
        if root is None:
            return
        if not (root.tk.call("winfo", "exists", BOX) and root.tk.call("winfo", "ismapped", BOX)):
            if steps_left > 0:
                root.after(STEP_MS, self._answer, steps_left - 1)
            else:
                root.destroy()  # no box came: whatever waits on this root must not wait for ever
            return
        title = root.tk.call("wm", "title", BOX)
        root.update()  # drawn before it is looked at
        self.seen.append({"title": title, "message": root.tk.call(f"{BOX}.msg", "cget", "-text"),
                          "on_screen": bool(window_ids(self.display, title))})
        if self.picture:
            screenshot(self.display, self.picture)
        root.tk.call(f"{BOX}.{self.button}", "invoke")


class NeverLaunched(MainFrameShell):
    """A shell for calls that must show nothing: launching it fails the test."""

    def launch(self):
        raise AssertionError("the prompt made a window")
