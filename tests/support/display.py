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


def _xtool(display: str, *command: str) -> str:
    return subprocess.run(command, env=dict(os.environ, DISPLAY=display), capture_output=True, text=True).stdout


def visible_windows_of_size(display: str, width: int, height: int) -> list[str]:
    """The ids of the shown top-level windows of `display` that are `width` by `height` pixels (xwininfo)."""
    found = []
    for line in _xtool(display, "xwininfo", "-root", "-children").splitlines():
        fields = line.split()
        if fields and fields[0].startswith("0x") and any(f.startswith(f"{width}x{height}+") for f in fields):
            if window_info(display, fields[0]).get("Map State") == "IsViewable":
                found.append(fields[0])
    return found


def window_opacity(display: str, window_id: str) -> float | None:
    """The window's opacity as its `_NET_WM_WINDOW_OPACITY` property gives it (xprop); None when unset."""
    answer = _xtool(display, "xprop", "-id", window_id, "_NET_WM_WINDOW_OPACITY")
    if "=" not in answer:
        return None
    return int(answer.split("=")[1]) / 0xFFFFFFFF


def window_info(display: str, window_id: str) -> dict[str, str]:
    """The fields xwininfo reports of a window ("Width", "Absolute upper-left X", "Override Redirect State", ...)."""
    lines = _xtool(display, "xwininfo", "-id", window_id).splitlines()
    return dict((key.strip(), value.strip()) for key, _, value in (line.partition(":") for line in lines[2:]) if value)


def screen_size(display: str) -> tuple[int, int]:
    """The screen's width and height in pixels, as xwininfo reports the root window."""
    lines = _xtool(display, "xwininfo", "-root").splitlines()
    fields = dict((key.strip(), value.strip()) for key, _, value in (line.partition(":") for line in lines) if value)
    return int(fields["Width"]), int(fields["Height"])


def wait_for(predicate, timeout: float = 20.0, interval: float = 0.05):
    """Polls `predicate` until it gives a true value, which is returned; None after `timeout` seconds."""
    import time

    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value or None
        time.sleep(interval)
