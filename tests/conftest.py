"""Fixtures shared by every test folder."""

import gc
import os
import tempfile

import pytest

from velquor.velquor.back_end.api_config import APIConfig

pytest_plugins = ["localservice.pytest_plugin"]


def pytest_configure(config):
    """Importing the data-request form creates the add-in's data folder under AppData: the test run
    gets an AppData of its own, so that nothing lands in the user's folders."""
    os.environ.setdefault("AppData", tempfile.mkdtemp(prefix="velquor-appdata-"))


@pytest.hookimpl(wrapper=True)
def pytest_runtest_protocol(item, nextitem):
    """After a window test, once its fixtures and arguments are gone, every reference cycle is collected
    here, on the main thread. A Tk root that a test leaves in one (a recording subclass of Tk, a form
    whose window loop it never ran) would otherwise be freed by whichever thread of a later test happens
    to run the collector, and Tcl ends the whole process when an interpreter is deleted by a thread other
    than its own ("async handler deleted by the wrong thread")."""
    try:
        return (yield)
    finally:
        if "display" in getattr(item, "fixturenames", ()):
            gc.collect()


@pytest.fixture(autouse=True)
def private_query_cache_file(tmp_path, monkeypatch):
    """Keeps every save of the raw-results cache out of the user's home folder."""
    path = tmp_path / "query-cache" / "cache.json"
    monkeypatch.setenv("VELQUOR_QUERY_CACHE_FILE", str(path))
    return path


@pytest.fixture(scope="session")
def virtual_display():
    """One Xvfb for the whole test session (see tests/support/display.py)."""
    from tests.support.display import VirtualDisplay, in_ci, xvfb_available

    if not xvfb_available():
        if in_ci():
            pytest.fail("Xvfb is missing: scripts/setup installs it")
        pytest.skip("no Xvfb on this machine: window tests need a display")
    server = VirtualDisplay()
    yield server.name
    server.close()


@pytest.fixture
def display(virtual_display, monkeypatch):
    """The virtual display's name, with DISPLAY set for the test and the children it starts."""
    monkeypatch.setenv("DISPLAY", virtual_display)
    return virtual_display


@pytest.fixture
def clean_control(local_service):
    """The local service's control interface; faults, limits, front-door mode, bundle and records are reset
    before and after the test."""
    from localservice import control

    control.reset()
    yield control
    control.reset()


@pytest.fixture
def service_config(local_service, monkeypatch):
    """APIConfig as the local service's settings file sets it; every member is restored afterwards."""
    for name, value in list(vars(APIConfig).items()):
        if not name.startswith("__"):
            monkeypatch.setattr(APIConfig, name, value)
    APIConfig.reload_settings()
    return local_service


@pytest.fixture
def https_host(tmp_path, monkeypatch):
    """A real HTTPS host with a test CA of its own, trusted through SSL_CERT_FILE for the test."""
    from tests.support.https_host import HttpsHost

    host = HttpsHost(tmp_path)
    monkeypatch.setenv("SSL_CERT_FILE", str(host.trust_bundle))
    yield host
    host.close()


@pytest.fixture
def clean_service(service_config, clean_control):
    """The local service's settings, with its faults, limits and records cleared before and after."""
    return service_config["local_service"]


@pytest.fixture
def enter_gateway(clean_service):
    """Enters a store gateway as an account of the local service ("superuser", "ordinary_user",
    "community_user" or a user name such as "starter"); every gateway is left when the test ends."""
    import contextlib

    from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
    from velquor.velquor.back_end._store_gateway import StoreGateway
    from velquor.velquor.back_end.api_config import APIConfig

    users = {user["name"]: user for user in clean_service["users"]}
    with contextlib.ExitStack() as stack:
        def enter(account: str):
            user = clean_service.get(account) or users[account]
            if account == "community_user":
                APIConfig.set_credentials(APIConfig.COMMUNITY_USER_NAME, None)
            else:
                APIConfig.set_credentials(user["name"], user["api_key"])
            return stack.enter_context(StoreGateway(INTERNAL_ACCESS_KEY))

        yield enter


@pytest.fixture
def waits(monkeypatch):
    """The store gateway's back-off waits nothing and records its waits (see tests/support/backoff_waits.py)."""
    from tests.support.backoff_waits import install_waits

    return install_waits(monkeypatch)


@pytest.fixture
def raw_results_cache(monkeypatch):
    """An empty raw-results cache of the cursor for the test's duration."""
    from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import QueryPointer

    fresh = {}
    monkeypatch.setattr(QueryPointer, "cache", fresh)
    return fresh


@pytest.fixture
def xlwings_stand_in(monkeypatch):
    """The recording stand-in of the spreadsheet bridge, first on the import path; fresh records."""
    import pathlib
    import sys

    monkeypatch.syspath_prepend(str(pathlib.Path(__file__).parent / "support" / "xlwings_stand_in"))
    bridge_modules = [name for name in sys.modules if name == "xlwings" or name.startswith("xlwings.")]
    for name in bridge_modules:
        monkeypatch.delitem(sys.modules, name)
    import xlwings

    xlwings.reset()
    yield xlwings
    for name in [name for name in sys.modules if name == "xlwings" or name.startswith("xlwings.")]:
        sys.modules.pop(name, None)
