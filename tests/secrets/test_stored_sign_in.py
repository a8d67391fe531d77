"""The stored sign-in: read once per process, refused unless it is plain encrypted data."""

import collections
import pickle

import pytest
from cryptography.fernet import Fernet, InvalidToken

from velquor.velquor.back_end import _login
from velquor.velquor.back_end._login import _sign_in_vault_location as location
from velquor.velquor.back_end._login import stored_sign_in
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import AuthenticationError

from tests.support.common import API_KEY, USER
COMMUNITY = ("community", "C0mmunityKey0123456789abc")


@pytest.fixture
def vault(tmp_path, monkeypatch):
    """The sign-in file's location, empty; the memo is cleared before and after."""
    path = tmp_path / "encrypted_login_credentials.pkl"
    monkeypatch.setattr(stored_sign_in, "ENCRYPTED_SIGN_IN_VAULT_LOCATION", str(path))
    monkeypatch.setattr(APIConfig, "COMMUNITY_USER_NAME", COMMUNITY[0])
    monkeypatch.setattr(APIConfig, "COMMUNITY_API_KEY", COMMUNITY[1])
    stored_sign_in._get.cache_clear()
    yield path
    stored_sign_in._get.cache_clear()


def sealed(text, key=None):
    return Fernet(key or APIConfig.CIPHER_KEY).encrypt(text.encode())


def store(path, content, protocol=pickle.DEFAULT_PROTOCOL):
    path.write_bytes(pickle.dumps(content, protocol))


def credentials(user=USER, api_key=API_KEY):
    return {"user_name": sealed(user), "api_key": sealed(api_key)}


class RunsCode:
    """A pickle that would run a command when loaded."""

    def __init__(self, marker):
        self.marker = marker

    def __reduce__(self):
        import os

        return os.system, (f"touch {self.marker}",)


def test_location_lies_beside_the_module():
    assert location.THIS_DIRECTORY_NAME == str(_login.__path__[0])
    assert location.ENCRYPTED_SIGN_IN_VAULT_LOCATION == f"{location.THIS_DIRECTORY_NAME}/encrypted_login_credentials.pkl"


def test_the_sign_in_is_read_from_that_location_by_default():
    assert stored_sign_in.ENCRYPTED_SIGN_IN_VAULT_LOCATION == location.ENCRYPTED_SIGN_IN_VAULT_LOCATION


@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
def test_a_valid_file_gives_the_stored_pair(vault, protocol):
    store(vault, {**credentials(), "saved_at": "2026-12-01", "spare": b""}, protocol)
    assert stored_sign_in.get() == (USER, API_KEY)
    assert _login.get_stored_sign_in is stored_sign_in.get


@pytest.mark.parametrize("argument", [(), ("",), (0,), (None,)])
def test_without_a_file_the_community_account_answers(vault, argument):
    assert stored_sign_in.get(*argument) == COMMUNITY


@pytest.mark.parametrize("call", [lambda: stored_sign_in.get(True),
                                  lambda: stored_sign_in.get(raise_authentication_error_if_target_file_not_found=1)])
def test_without_a_file_authentication_error_when_asked(vault, call):
    with pytest.raises(AuthenticationError) as failure:
        call()
    assert failure.value.args == () and failure.value.__cause__ is None and failure.value.__suppress_context__


@pytest.mark.parametrize("call, message", [(lambda: stored_sign_in.get(True, False), r"^get\(\) takes at most 1 argument \(2 given\)$"),
                                           (lambda: stored_sign_in.get(raise_if_missing=True), "invalid keyword argument")])
def test_wrong_calls(vault, call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_community_user_name_must_be_a_text(vault, monkeypatch):
    monkeypatch.setattr(APIConfig, "COMMUNITY_USER_NAME", 7)
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        stored_sign_in.get()


@pytest.mark.parametrize(
    "write, error, pattern",
    [
        (lambda path: store(path, [sealed(USER), sealed(API_KEY)]), TypeError, "^Expected dict, got list$"),
        (lambda path: store(path, None), TypeError, "not subscriptable"),
        (lambda path: store(path, {"user_name": USER, "api_key": API_KEY}), TypeError,
         r"^Argument 'token' has incorrect type \(expected bytes, got str\)$"),
        (lambda path: store(path, {"api_key": sealed(API_KEY)}), KeyError, "user_name"),
        (lambda path: store(path, {"user_name": sealed(USER)}), KeyError, "api_key"),
        (lambda path: store(path, {"user_name": sealed(USER, Fernet.generate_key()), "api_key": sealed(API_KEY)}),
         InvalidToken, None),
        (lambda path: store(path, {"user_name": Fernet(APIConfig.CIPHER_KEY).encrypt(b"\xff"), "api_key": sealed(API_KEY)}),
         UnicodeDecodeError, None),
        (lambda path: path.write_bytes(b""), EOFError, None),
        (lambda path: path.write_bytes(pickle.dumps(credentials())[:-5]), pickle.UnpicklingError, None),
        (lambda path: path.mkdir(), IsADirectoryError, None),
        # Anything that needs a class or a function to be built is refused before it is built.
        (lambda path: store(path, collections.OrderedDict(credentials())), pickle.UnpicklingError,
         "may hold only a dictionary of texts and bytes; it refers to 'collections.OrderedDict'$"),
        (lambda path: store(path, {"user_name": RunsCode(path.with_name("ran")), "api_key": b""}), pickle.UnpicklingError,
         "it refers to '(posix|os).system'$"),
    ],
)
def test_faulty_files_fail_and_are_not_remembered(vault, write, error, pattern):
    write(vault)
    with pytest.raises(error, match=pattern) as failure:
        stored_sign_in.get()
    assert USER not in str(failure.value) and API_KEY not in str(failure.value)
    assert not vault.with_name("ran").exists()
    # Fixed on disk, the file is read again at the next call.
    if vault.is_dir():
        vault.rmdir()
    store(vault, credentials())
    assert stored_sign_in.get() == (USER, API_KEY)


def test_a_success_is_read_once_per_process(vault):
    store(vault, credentials())
    assert stored_sign_in.get() == (USER, API_KEY)
    store(vault, credentials("bob", "other"))
    assert stored_sign_in.get() == (USER, API_KEY)
    vault.unlink()
    assert stored_sign_in.get(True) == (USER, API_KEY)


def test_the_community_fallback_is_not_remembered(vault):
    assert stored_sign_in.get() == COMMUNITY
    store(vault, credentials())
    assert stored_sign_in.get() == (USER, API_KEY)


def test_login_signs_in_with_the_stored_pair(vault, monkeypatch):
    monkeypatch.setattr(APIConfig, "_user_name", None)
    monkeypatch.setattr(APIConfig, "_api_key", None)
    with pytest.raises(AuthenticationError):
        _login.login()
    assert not APIConfig._client_provided_credentials()
    store(vault, credentials())
    assert _login.login() is None
    assert (APIConfig._user_name, APIConfig._api_key) == (USER, API_KEY)
    assert APIConfig._client_provided_credentials()


@pytest.mark.parametrize(
    "payload, shown",
    [
        (b"c__builtin__\nbytes\n(I1000000000\ntR.", r"calls 'builtins.bytes' with arguments$"),
        (b"c_codecs\nencode\n(Vx\nVzlib\ntR.", r"calls '_codecs.encode' with other arguments than a text and 'latin1'$"),
        (b"c_codecs\nencode\n(Vx\nVlatin1\nI1\ntR.", r"calls '_codecs.encode' with other arguments than a text and 'latin1'$"),
    ],
    ids=["bytes of a size", "another codec", "more arguments"],
)
def test_the_byte_builders_take_only_what_pickle_writes_for_bytes(vault, payload, shown):
    vault.write_bytes(payload)
    with pytest.raises(pickle.UnpicklingError, match=shown):
        stored_sign_in.get()
