"""The password and the sealed address given to the connection factory and holder reach no error."""

import pytest

from velquor.velquor.back_end._store_bridge import connect, store_bridge
from velquor.velquor.back_end._store_bridge.conn_wrapper import LinkHolder
from velquor.velquor.back_end._utils.strings.sealed_text import SealedText

SECRET = "hunter2-never-shown"
UNREACHABLE = "127.0.0.9"
CONNECT = dict(database_name="d", user_name="u", password=SECRET, port=5432, default_host_address=UNREACHABLE,
               connect_from_public_internet=True)
HOLDER = dict(database_name="d", user_name="u", password=SECRET, port="5432", host_address=UNREACHABLE,
              connect_from_public_internet=True)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: connect(SECRET, **CONNECT), TypeError, r"connect\(\) takes at most 6 arguments \(7 given\)"),
        (lambda: connect(**CONNECT, extra=SECRET), TypeError, r"connect\(\) takes at most 6 keyword arguments"),
        (lambda: connect(password=SECRET), TypeError, "connect\\(\\) missing required keyword-only argument: 'database_name'"),
        (lambda: LinkHolder(SECRET), TypeError, r"LinkHolder\(\) takes no positional arguments"),
        (lambda: LinkHolder(password=SECRET), TypeError, "missing required keyword-only argument: 'database_name'"),
        (lambda: LinkHolder(**{**HOLDER, "port": 5432}), TypeError, "Argument 'port' has incorrect type"),
        (lambda: LinkHolder.__init__(object(), **HOLDER), TypeError, "Argument 'self' has incorrect type"),
        (lambda: LinkHolder.read_string(SECRET, SECRET), TypeError, r"read_string\(\) takes at most 1 argument"),
        (lambda: LinkHolder.__new__(LinkHolder)._LinkHolder__make_dsn({"password": SECRET}, 2), TypeError,
         r"__make_dsn\(\) takes at most 1 argument"),
        (lambda: store_bridge._infer_host_address(SECRET, False, {}, SECRET), TypeError, "takes at most 3 arguments"),
        # The dictionary's own KeyError would name the address that was sealed.
        (lambda: store_bridge._infer_host_address(SealedText(SECRET), False, {}), KeyError, "no private counterpart"),
    ],
)
def test_a_wrong_call_never_shows_the_secret(call, error, message):
    with pytest.raises(error, match=message) as failure:
        call()
    assert SECRET not in str(failure.value) and SECRET not in repr(failure.value)


@pytest.mark.parametrize("sealed", [False, True])
def test_a_password_without_a_utf8_form_stays_out_of_the_encoding_error(sealed):
    password = "hunter2\ud800secret"
    with pytest.raises(UnicodeEncodeError) as failure:
        connect(**{**CONNECT, "password": SealedText(password) if sealed else password,
                   "default_host_address": SealedText(UNREACHABLE)})
    error = failure.value
    assert (error.start, error.end, error.reason) == (7, 8, "surrogates not allowed")
    assert error.object == "\0" * 7 + "\ud800" + "\0" * 6
