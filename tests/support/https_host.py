"""A real HTTPS host for tests: its own test CA, a certificate for 127.0.0.1 signed by it, and a
threaded server that records every request and answers as the test tells it to.

Clients trust it through `trust_bundle` (the system's authorities plus the test CA); the
`https_host` fixture points SSL_CERT_FILE at that bundle, which the default TLS context reads.
"""

from __future__ import annotations

import ssl
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Dict, List

from cryptography.hazmat.primitives import serialization

from localservice import tls

ADDRESS = "127.0.0.1"


@dataclass(frozen=True)
class Arrival:
    method: str
    path: str
    headers: Dict[str, str]
    body: bytes


class _Handler(BaseHTTPRequestHandler):
    host: "HttpsHost"  # set on the subclass each host makes
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's signature
        pass

    def _answer(self) -> None:
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.host._record(Arrival(self.command, self.path, dict(self.headers), body))
        if self.host._hanging.is_set():
            self.host._released.wait()
            self.close_connection = True  # the client sees the connection end without an answer
            return
        status, payload = self.host.status, self.host.payload
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = _answer


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that time out and go away are expected here


class HttpsHost:
    """Serves on 127.0.0.1 at a free port until `close`."""

    def __init__(self, folder: Path):
        ca_key, ca_certificate = tls.make_ca("velquor test CA")
        key, certificate = tls.issue_server_certificate(ca_key, ca_certificate, [ADDRESS], ["localhost"])
        pem = lambda cert: cert.public_bytes(serialization.Encoding.PEM)  # noqa: E731
        self.ca_file = folder / "test-ca.pem"
        self.ca_file.write_bytes(pem(ca_certificate))
        self.trust_bundle = folder / "trust.pem"
        self.trust_bundle.write_bytes(tls.system_ca_bundle().rstrip(b"\n") + b"\n" + pem(ca_certificate))
        cert_file, key_file = folder / "host.crt", folder / "host.key"
        cert_file.write_bytes(pem(certificate))
        key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)

        self.status, self.payload = 200, b"ok"
        self._arrivals: List[Arrival] = []
        self._lock = threading.Lock()
        self._hanging, self._released = threading.Event(), threading.Event()
        handler = type("Handler", (_Handler,), {"host": self})
        self._server = _Server((ADDRESS, 0), handler)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), name="test HTTPS host",
                                        daemon=True)
        self._thread.start()

    @property
    def address(self) -> str:
        """Scheme, host and port, as the web host setting holds them."""
        return f"https://{ADDRESS}:{self._server.server_address[1]}"

    def answer(self, status: int, payload: bytes = b"") -> None:
        self.status, self.payload = status, payload

    def hang(self) -> None:
        """Reads each request and never answers it (until `close`)."""
        self._hanging.set()

    def release(self) -> None:
        """Lets the requests held by `hang` go: their connections close without an answer."""
        self._released.set()

    def _record(self, arrival: Arrival) -> None:
        with self._lock:
            self._arrivals.append(arrival)

    @property
    def arrivals(self) -> List[Arrival]:
        with self._lock:
            return list(self._arrivals)

    def close(self) -> None:
        self.release()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
