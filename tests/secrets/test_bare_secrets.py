"""Each of the package's secrets is masked wherever it stands in a text, not only inside a
connection string: the texts that reach worksheet cells and error boxes go through this helper."""

import pytest

from velquor.velquor.back_end._utils.strings.secret_free import without_secrets
from velquor.velquor.back_end.api_config import APIConfig

# Distinct values, none a part of another, so that each kind is masked only by its own setting.
SECRETS = {
    "_api_key": "k3y0fAlice0123456789abcde",
    "COMMUNITY_API_KEY": "c0mmunityKey9876543210zyx",
    "DATABASE_PASSWORD_SUFFIX": "Sfx4DbTail9081726354",
    "CIPHER_KEY": "Q2lwaGVyS2V5T2ZUaGVUZXN0UnVuT25seQ-_0123456x",
}


@pytest.fixture
def secrets(monkeypatch):
    for name, value in SECRETS.items():
        monkeypatch.setattr(APIConfig, name, value)
    return SECRETS


@pytest.mark.parametrize("name", list(SECRETS))
def test_a_bare_secret_of_each_kind_is_masked(secrets, name):
    text = f"the service refused {secrets[name]} twice; retried with {secrets[name]}."
    assert without_secrets(text) == "the service refused ****** twice; retried with ******."
