"""Every test here runs with a cipher key of its own, as the settings would hold one."""

import pytest
from cryptography.fernet import Fernet

from velquor.velquor.back_end.api_config import APIConfig


@pytest.fixture(autouse=True)
def cipher_key(monkeypatch) -> str:
    key = Fernet.generate_key().decode("ascii")
    monkeypatch.setattr(APIConfig, "CIPHER_KEY", key)
    return key
