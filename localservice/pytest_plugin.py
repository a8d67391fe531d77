"""pytest plugin: the `local_service` session fixture.

Brings the local service up when it is not running (and takes it down again at
the end of the session), exports what localservice/run/env.sh exports
(VELQUOR_SETTINGS_FILE, SSL_CERT_FILE, REQUESTS_CA_BUNDLE) for the test process
and yields the settings as a dict.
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
    settings = json.loads(layout.SETTINGS_FILE.read_text())
    trust_bundle = settings["local_service"]["trust_bundle"]
    # As env.sh does: the package's settings, and HTTPS verification that trusts the test CA.
    overrides = {"VELQUOR_SETTINGS_FILE": str(layout.SETTINGS_FILE),
                 "SSL_CERT_FILE": trust_bundle, "REQUESTS_CA_BUNDLE": trust_bundle}
    previous = {name: os.environ.get(name) for name in overrides}
    os.environ.update(overrides)
    try:
        yield settings
    finally:
        for name, value in previous.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        if started_here:
            _run("down")
