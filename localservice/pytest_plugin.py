"""pytest plugin: the `local_service` session fixture.

Brings the local service up when it is not running (and takes it down again at
the end of the session), points VELQUOR_SETTINGS_FILE at its settings and
yields them as a dict.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import urllib.request

import pytest

from localservice import layout


def pytest_configure(config):
    if not any(line.split(":")[0].strip() == "service" for line in config.getini("markers")):
        config.addinivalue_line("markers", "service: needs the local service (localservice/up)")


def _is_up() -> bool:
    if not layout.SETTINGS_FILE.exists():
        return False
    control = json.loads(layout.SETTINGS_FILE.read_text())["local_service"]["control_address"]
    try:
        with urllib.request.urlopen(f"{control}/health", timeout=2):
            return True
    except OSError:
        return False


def _run(command: str) -> None:
    subprocess.run([str(layout.PACKAGE_DIR / command)], check=True, env=dict(os.environ, PYTHON=sys.executable))


@pytest.fixture(scope="session")
def local_service():
    started_here = not _is_up()
    if started_here:
        _run("up")
    previous = os.environ.get("VELQUOR_SETTINGS_FILE")
    os.environ["VELQUOR_SETTINGS_FILE"] = str(layout.SETTINGS_FILE)
    try:
        yield json.loads(layout.SETTINGS_FILE.read_text())
    finally:
        if previous is None:
            os.environ.pop("VELQUOR_SETTINGS_FILE", None)
        else:
            os.environ["VELQUOR_SETTINGS_FILE"] = previous
        if started_here:
            _run("down")
