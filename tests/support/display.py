"""A virtual X display for the window tests: Xvfb started once per test session.

The test command installs Xvfb when it is missing (scripts/setup). A test that needs windows takes
the `display` fixture: it gets the display's name, with DISPLAY set for the test process and for
every child it starts. Where no display can be had the window tests are skipped, except under CI
(VELQUOR_CI set), where that is a failure: no window test is skipped there.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

SCREEN = "1280x1024x24"


class VirtualDisplay:
    """An Xvfb server on a free display number, ended and reaped by `close`."""

    def __init__(self, screen: str = SCREEN) -> None:
        # -displayfd makes Xvfb pick a free number and write it once it accepts clients.
        read_end, write_end = os.pipe()
        self._process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            self._process.kill()
            self._process.wait()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def close(self) -> None:
        self._process.terminate()
        try:
            self._process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()


def xvfb_available() -> bool:
    return shutil.which("Xvfb") is not None


def in_ci() -> bool:
    return bool(os.environ.get("VELQUOR_CI"))


def screenshot(display: str, path: os.PathLike | str) -> Path:
    """Saves the whole screen of `display` as a PNG file and returns its path."""
    from PIL import ImageGrab

    path = Path(path)
    ImageGrab.grab(xdisplay=display).save(path)
    return path


def screenshot_folder() -> Path:
    """Where the window tests leave their screenshots for a person to look at."""
    folder = Path(os.environ.get("VELQUOR_SCREENSHOTS", Path(tempfile.gettempdir()) / "velquor-screenshots"))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def window_ids(display: str, name: str) -> list[str]:
    """The ids of the visible windows whose name is `name` (xdotool), oldest first."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return found.stdout.split()
