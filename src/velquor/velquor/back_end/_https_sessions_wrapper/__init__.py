"""HTTPS sessions: the platform's wrapper `SessionsWrapper` (a stand-in) and its pieces.

`SessionsWrapper` stands in for the platform's HTTPS wrapper. Requests carry API keys, so
every request is verified, whatever `attempt_secure_request_first` says: the certificate chain
against the default trust store (which honours SSL_CERT_FILE) and the host name. Each request
has a time-out, redirects are not followed, plain HTTP is refused, and an answer that is not
2xx raises `requests.HTTPError`.
"""

from typing import Any, Optional, Tuple

import requests

from velquor.velquor.back_end._https_sessions_wrapper.tls_pool_mount import TlsPoolMount

DEFAULT_TIMEOUT: Tuple[float, float] = (6.05, 30.0)  # connect, read (seconds)


class SessionsWrapper:
    """HTTPS requests over one verifying session; safe to share between threads."""

    def __init__(self) -> None:
        self._session = requests.Session()
        self._session.mount("https://", TlsPoolMount(True))
        self._closed = False

    def __enter__(self) -> "SessionsWrapper":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def request(self, *, method: str, url: str, attempt_secure_request_first: Optional[bool] = True,
                json: Optional[dict] = None, timeout: Optional[Tuple[float, float]] = None) -> requests.Response:
        """Sends one verified request and returns its 2xx answer; anything else raises."""
        del attempt_secure_request_first  # every request is verified
        if not url.lower().startswith("https://"):
            raise ValueError("SessionsWrapper sends HTTPS requests only")
        if self._closed:
            raise RuntimeError("SessionsWrapper is closed")
        response = self._session.request(method, url, json=json, timeout=timeout or DEFAULT_TIMEOUT,
                                         verify=True, allow_redirects=False)
        if self._closed:  # closed while this request ran: drop the pool it may have opened again
            self._session.close()
        if not 200 <= response.status_code < 300:
            raise requests.HTTPError(f"{response.status_code} {response.reason} answer to {method}", response=response)
        return response

    def close(self) -> None:
        """Releases the wrapper's connections; later requests are refused."""
        self._closed = True
        self._session.close()


__all__ = ["SessionsWrapper", "DEFAULT_TIMEOUT"]
