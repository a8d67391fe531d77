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


# One secret a part of another, or overlapping it, whichever setting holds which: the longer is masked whole,
# not left with the tail (or head) that replacing the shorter first would leave.
@pytest.mark.parametrize("short, long, text, expected", [
    ("k3y0fAlice", "k3y0fAlice0123456789", "refused k3y0fAlice0123456789 twice", "refused ****** twice"),
    ("0123456789", "k3y0fAlice0123456789", "refused k3y0fAlice0123456789 twice", "refused ****** twice"),
    ("fAlice0123", "k3y0fAlice0123456789", "refused k3y0fAlice0123456789 twice", "refused ****** twice"),
    ("k3y0fAlice", "Alice0123456789", "refused k3y0fAlice0123456789 twice", "refused ****** twice"),
    ("k3y0fAlice", "k3y0fAlice0123456789", "k3y0fAlice and k3y0fAlice0123456789k3y0fAlice",
     "****** and ************"),
], ids=["a prefix", "a suffix", "inside", "overlapping", "apart and touching"])
@pytest.mark.parametrize("short_name, long_name", [("_api_key", "DATABASE_PASSWORD_SUFFIX"),
                                                   ("DATABASE_PASSWORD_SUFFIX", "_api_key"),
                                                   ("COMMUNITY_API_KEY", "CIPHER_KEY"),
                                                   ("CIPHER_KEY", "COMMUNITY_API_KEY")])
def test_secrets_within_secrets_are_masked_whole(monkeypatch, short_name, long_name, short, long, text, expected):
    monkeypatch.setattr(APIConfig, short_name, short)
    monkeypatch.setattr(APIConfig, long_name, long)
    assert without_secrets(text) == expected
