"""Fixtures shared by every test folder."""

import pytest

from velquor.velquor.back_end.api_config import APIConfig

pytest_plugins = ["localservice.pytest_plugin"]


@pytest.fixture
def service_config(local_service, monkeypatch):
    """APIConfig as the local service's settings file sets it; every member is restored afterwards."""
    for name, value in list(vars(APIConfig).items()):
        if not name.startswith("__"):
            monkeypatch.setattr(APIConfig, name, value)
    APIConfig.reload_settings()
    return local_service
