"""The service's HTTPS host: certificate bundle, client-log endpoint and the package index's release list.

It records every bundle download and every posted client log for the tests to read back.
"""

from __future__ import annotations

import json
import ssl
import threading
import time
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Dict, List, Optional, Tuple

BUNDLE_PATH = "/bundles/service.ca-bundle"
CLIENT_LOGGING_PATH = "/communication/client_logging"
RELEASES_PATH = "/pypi/velquor/json"
BUNDLE_MODES = ("good", "wrong", "missing", "garbage")
MAX_BODY = 1_000_000
DEFAULT_RELEASES = {"0.0.9": "2026-09-30T12:00:00", "0.1.0": "2026-12-01T12:00:00"}


class WebHostState:
    """What the host serves and what it received; shared with the control interface's thread."""

    def __init__(self, good_bundle: Path, wrong_bundle: Path):
        self._lock = threading.Lock()
        self._bundles = {"good": good_bundle.read_bytes(), "wrong": wrong_bundle.read_bytes(),
                         "garbage": b"<html><body>Service temporarily unavailable</body></html>\n"}
        self._bundle_mode = "good"
        self._client_logs: List[dict] = []
        self._bundle_downloads: List[dict] = []
        self._releases = dict(DEFAULT_RELEASES)
        self._release_list_requests: List[dict] = []

    def set_bundle_mode(self, mode: str) -> None:
        if mode not in BUNDLE_MODES:
            raise ValueError(f"bundle mode must be one of {BUNDLE_MODES}")
        with self._lock:
            self._bundle_mode = mode

    def download_bundle(self) -> Optional[bytes]:
        """The bundle to serve now (None: not found); the download is recorded with what it got."""
        with self._lock:
            bundle = self._bundles.get(self._bundle_mode)
            self._bundle_downloads.append({"time": time.time(), "mode": self._bundle_mode,
                                           "status": int(HTTPStatus.NOT_FOUND if bundle is None else HTTPStatus.OK)})
            return bundle

    def bundle_downloads(self) -> List[dict]:
        with self._lock:
            return list(self._bundle_downloads)

    def record_client_log(self, entry: dict) -> None:
        with self._lock:
            self._client_logs.append(entry)

    def client_logs(self) -> List[dict]:
        with self._lock:
            return list(self._client_logs)

    def set_releases(self, releases: Dict[str, str]) -> None:
        with self._lock:
            self._releases = dict(releases)

    def release_catalog(self) -> dict:
        """The package index's JSON for the package: the newest version and every release's files. The
        request is recorded."""
        with self._lock:
            releases = dict(self._releases)
            self._release_list_requests.append({"time": time.time()})
        newest = max(releases, key=_version_key) if releases else None
        return {
            "info": {"name": "velquor", "version": newest},
            "releases": {version: [{"filename": f"velquor-{version}.tar.gz", "packagetype": "sdist",
                                    "upload_time": uploaded, "yanked": False}]
                         for version, uploaded in releases.items()},
        }

    def release_list_requests(self) -> List[dict]:
        with self._lock:
            return list(self._release_list_requests)

    def reset(self) -> None:
        with self._lock:
            self._bundle_mode = "good"
            self._client_logs.clear()
            self._bundle_downloads.clear()
            self._release_list_requests.clear()
            self._releases = dict(DEFAULT_RELEASES)


def _version_key(version: str) -> Tuple:
    return tuple(int(part) if part.isdigit() else -1 for part in version.split("."))


class JsonHandler(BaseHTTPRequestHandler):
    """Small JSON request/response helpers shared by the web host and the control interface."""

    protocol_version = "HTTP/1.1"
    server_version = "localservice"

    def log_message(self, format, *args):  # noqa: A002 - the base class's signature
        pass  # requests are recorded where tests need them, not logged

    def read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            raise ValueError("request body too large")
        return self.rfile.read(length)

    def read_json(self):
        body = self.read_body()
        return json.loads(body) if body else {}

    def send(self, status: int, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, payload, status: int = HTTPStatus.OK) -> None:
        self.send(status, json.dumps(payload).encode(), "application/json")


class WebHostHandler(JsonHandler):
    state: WebHostState  # set on the subclass made by `make_web_host`

    def do_GET(self):
        if self.path == BUNDLE_PATH:
            bundle = self.state.download_bundle()
            if bundle is None:
                self.send_json({"error": "not found"}, HTTPStatus.NOT_FOUND)
            else:
                self.send(HTTPStatus.OK, bundle, "application/x-pem-file")
        elif self.path == RELEASES_PATH:
            self.send_json(self.state.release_catalog())
        else:
            self.send_json({"error": "not found"}, HTTPStatus.NOT_FOUND)

    def do_POST(self):
        if self.path != CLIENT_LOGGING_PATH:
            self.send_json({"error": "not found"}, HTTPStatus.NOT_FOUND)
            return
        try:
            payload = self.read_json()
        except ValueError:
            self.send_json({"error": "the body must be JSON"}, HTTPStatus.BAD_REQUEST)
            return
        self.state.record_client_log({"received": time.time(), "json": payload,
                                      "content_type": self.headers.get("Content-Type")})
        self.send_json({"status": "received"})


class _TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context: ssl.SSLContext):
        super().__init__(address, handler)
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def finish_request(self, request, client_address):
        request.do_handshake()  # on the handler's thread, so a slow client holds up no one else
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # failed handshakes and clients that go away are part of the tests


def make_web_host(address: Tuple[str, int], state: WebHostState, context: ssl.SSLContext) -> ThreadingHTTPServer:
    handler = type("BoundWebHostHandler", (WebHostHandler,), {"state": state})
    return _TlsServer(address, handler, context)
