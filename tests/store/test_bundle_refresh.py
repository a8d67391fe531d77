"""The service bundle's download: an answer is written only with a 2xx status and real certificates."""

import ssl
from http import HTTPStatus

import pytest
import requests

from velquor.velquor.back_end import _https_sessions_wrapper
from velquor.velquor.back_end._store_bridge.conn_wrapper import LinkHolder


@pytest.mark.parametrize("status, error, message", [
    ("200", TypeError, "^Expected int, got str$"),
    (None, TypeError, "^Expected int, got NoneType$"),
    (2**70, requests.HTTPError, "failed with HTTP status"),
    (HTTPStatus.OK, ssl.SSLError, "holds no PEM certificate"),  # an int subclass is a status like any other
])
def test_the_answers_status_must_be_an_int(monkeypatch, tmp_path, status, error, message):
    class Answer:
        status_code = status
        url = "https://host/service.ca-bundle"
        text = "no certificate here"

    class Wrapper:
        def __enter__(self):
            return self

        def __exit__(self, *exc_info):
            return None

        def request(self, **_):
            return Answer()

    service_bundle = tmp_path / "service.ca-bundle"
    monkeypatch.setattr(_https_sessions_wrapper, "SessionsWrapper", Wrapper)
    monkeypatch.setattr(LinkHolder, "SERVICE_CA_BUNDLE_FILE_PATH", str(service_bundle))
    with pytest.raises(error, match=message):
        LinkHolder._update_tls_certificate()
    assert not service_bundle.exists()
