"""Encrypter: Fernet tokens under the settings' cipher key, behind the internal access key."""

import copy
import gc
import pickle
import re
from concurrent.futures import ThreadPoolExecutor

import pytest
from cryptography.fernet import Fernet, InvalidToken

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY as KEY
from velquor.velquor.back_end._utils.encrypter import Encrypter
from velquor.velquor.back_end._utils.strings.masked_text import MaskedText
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import SilentDenialFault

from tests.support.common import NOT_PICKLABLE, incorrect_type

WRONG_KEY = "wrong-key"


def argument_error(name, expected, got):
    return TypeError, re.escape(incorrect_type(name, expected, got))


@pytest.mark.parametrize("message, plain", [("", b""), ("Grüße, 東京 🙂", "Grüße, 東京 🙂".encode()), (b"\x00raw", b"\x00raw"),
                                            (MaskedText("held"), b"held")])
def test_tokens_open_with_a_plain_fernet_of_the_settings_key(message, plain):
    token = Encrypter().encrypt(message, KEY)
    assert type(token) is bytes
    assert Fernet(APIConfig.CIPHER_KEY).decrypt(token) == plain


def test_plain_fernet_tokens_open_with_the_encrypter():
    token = Fernet(APIConfig.CIPHER_KEY).encrypt("Grüße".encode())
    assert Encrypter().decrypt(token=token, access_key=KEY) == "Grüße"


def test_the_same_message_gives_a_new_token_each_time():
    encrypter = Encrypter()
    assert encrypter.encrypt("x", KEY) != encrypter.encrypt("x", KEY)


def test_the_key_is_read_when_an_encrypter_is_built(monkeypatch):
    before = Encrypter()
    monkeypatch.setattr(APIConfig, "CIPHER_KEY", Fernet.generate_key().decode())
    token = Encrypter().encrypt("x", KEY)
    assert Fernet(APIConfig.CIPHER_KEY).decrypt(token) == b"x"
    with pytest.raises(InvalidToken):
        before.decrypt(token, KEY)
    assert before.decrypt(before.encrypt("still usable", KEY), KEY) == "still usable"


@pytest.mark.parametrize(
    "call, error",
    [
        # Declared types first, then the access key, then the message's type.
        (lambda e: e.encrypt(123, WRONG_KEY), (SilentDenialFault, "^Wrong access key.$")),
        (lambda e: e.encrypt(123, KEY), (TypeError, "^Expected bytes, got int$")),
        (lambda e: e.encrypt(bytearray(b"x"), KEY), (TypeError, "^Expected bytes, got bytearray$")),
        (lambda e: e.encrypt("x", None), argument_error("access_key", "str", "NoneType")),
        (lambda e: e.encrypt(123, MaskedText(KEY)), argument_error("access_key", "str", MaskedText.__module__ + ".MaskedText")),
        (lambda e: e.decrypt("token", WRONG_KEY), argument_error("token", "bytes", "str")),
        (lambda e: e.decrypt(b"not a token", MaskedText(KEY)), argument_error("access_key", "str", MaskedText.__module__ + ".MaskedText")),
        (lambda e: e.decrypt(b"not a token", WRONG_KEY), (SilentDenialFault, "^Wrong access key.$")),
        (lambda e: e.decrypt(b"not a token", KEY), (InvalidToken, None)),
        (lambda e: e.decrypt(Fernet(Fernet.generate_key()).encrypt(b"x"), KEY), (InvalidToken, None)),
        (lambda e: e.decrypt(e.encrypt(b"\xff", KEY), KEY), (UnicodeDecodeError, "invalid start byte")),
        (lambda e: e.encrypt(None, KEY), (TypeError, None)),  # the cipher's own refusal
        (lambda e: e.encrypt("x", KEY, "extra"), (TypeError, r"^encrypt\(\) takes at most 2 arguments \(3 given\)$")),
        (lambda e: Encrypter("extra"), (TypeError, r"Encrypter\(\) takes no arguments$")),
    ],
)
def test_argument_checks_and_denial(call, error):
    cls, pattern = error
    with pytest.raises(cls, match=pattern):
        call(Encrypter())


@pytest.mark.parametrize("attempt", [pickle.dumps, copy.copy, copy.deepcopy])
def test_cannot_be_pickled_or_copied(attempt):
    with pytest.raises(TypeError, match=f"^{NOT_PICKLABLE}$"):
        attempt(Encrypter())


def test_the_cipher_is_seen_by_the_garbage_collector():
    encrypter = Encrypter()
    assert gc.is_tracked(encrypter)
    referents = gc.get_referents(encrypter)
    assert [type(referents[0]).__name__, referents[1]] == ["_CoreEncrypter", Encrypter]


def test_instances_take_no_attributes_and_subclasses_can_add_them():
    with pytest.raises(AttributeError):
        Encrypter().anything = 1

    class Derived(Encrypter):
        def __init__(self, label):
            self.label = label

    derived = Derived("mine")
    assert derived.label == "mine" and derived.decrypt(derived.encrypt("x", KEY), KEY) == "x"


def test_nothing_shows_the_cipher_key(monkeypatch):
    key = APIConfig.CIPHER_KEY
    assert key not in repr(Encrypter())
    monkeypatch.setattr(APIConfig, "CIPHER_KEY", "SECRET-not-a-fernet-key")
    with pytest.raises(ValueError) as failure:
        Encrypter()
    chain = [failure.value, failure.value.__cause__, failure.value.__context__]
    assert not any("SECRET" in repr(error) for error in chain)


@pytest.mark.parametrize(
    "convert, plain",
    [
        (lambda e: e.decrypt(e.encrypt(b"api-key-SECRET\xff", KEY), KEY), b"api-key-SECRET\xff"),
        (lambda e: e.encrypt("select SECRET \ud800 from t", KEY), "select SECRET \ud800 from t"),
    ],
)
def test_encoding_errors_keep_their_message_but_not_the_text(convert, plain):
    with pytest.raises(UnicodeError) as failure:
        convert(Encrypter())
    with pytest.raises(UnicodeError) as host:
        plain.decode() if isinstance(plain, bytes) else plain.encode()
    assert type(failure.value) is type(host.value) and str(failure.value) == str(host.value)
    assert (failure.value.start, failure.value.end) == (host.value.start, host.value.end)
    assert "SECRET" not in repr(failure.value) and "SECRET" not in repr(failure.value.__context__)


def test_one_encrypter_serves_several_threads():
    encrypter = Encrypter()
    messages = [f"statement {i}" for i in range(200)]
    with ThreadPoolExecutor(8) as pool:
        tokens = list(pool.map(lambda message: encrypter.encrypt(message, KEY), messages))
    assert [encrypter.decrypt(token, KEY) for token in tokens] == messages
