"""Steering the running local service from tests.

    from localservice import control
    control.fail_next_connection("no such user")
    control.set_rate_limit("standard", per_window=3, window_seconds=1.0)
    control.records()  # statements that arrived at the front door
    control.connections()  # connections it accepted
    control.set_front_door("silent")  # or "stopped", "serving"
    control.bundle_downloads()  # certificate-bundle downloads from the HTTPS host
    control.reset()

The control address comes from the settings file named by VELQUOR_SETTINGS_FILE,
else from localservice/run/settings.json.
"""

from __future__ import annotations

import base64
import json
import os
import time
import urllib.request
from pathlib import Path
from typing import Dict, List, Optional

from . import layout

# Texts of the front door's refusals that the client recognises.
NO_SUCH_USER = "no such user"
NO_MORE_CONNECTIONS = "no more connections allowed (max_client_conn)"
QUERY_WAIT_TIMEOUT = "query_wait_timeout"


def _address() -> str:
    settings = Path(os.environ.get("VELQUOR_SETTINGS_FILE") or layout.SETTINGS_FILE)
    return json.loads(settings.read_text())["local_service"]["control_address"]


def _call(path: str, payload: Optional[dict] = None):
    data = None if payload is None else json.dumps(payload).encode()
    request = urllib.request.Request(f"{_address()}{path}", data=data, method="GET" if data is None else "POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read())


def fail_next_connection(message: str, count: int = 1, user: Optional[str] = None) -> None:
    """Refuses the next `count` connections (of `user` only, if given) with `message`."""
    _call("/front-door/connection-faults", {"message": message, "count": count, "user": user})


def fail_next_statement(message: str = QUERY_WAIT_TIMEOUT, count: int = 1) -> None:
    """Answers the next statements with an error of `message` instead of running them."""
    _call("/front-door/statement-faults", {"message": message, "count": count})


def drop_next_statement(count: int = 1) -> None:
    """Closes the connection of the next statements without an answer."""
    _call("/front-door/statement-faults", {"message": None, "count": count})


def set_rate_limit(tier: str, **limit) -> dict:
    """Changes a tier's limit: per_window, window_seconds, per_day (None for no limit)."""
    return _call("/front-door/rate-limit", {"tier": tier, **limit})


def rate_limits() -> Dict[str, dict]:
    return _call("/front-door/rate-limits")


def records() -> List[dict]:
    """Statements that arrived, oldest first: user, raw (bytes), tls, exempt, statement,
    client_address, outcome (forwarded, refused, rate_limited, failed, dropped) and time."""
    found = _call("/front-door/records")
    for record in found:
        record["raw"] = base64.b64decode(record["raw"])
    return found


def connections(settle: float = 5.0) -> List[dict]:
    """Connections the front door accepted, oldest first: time, tls (whether the client asked for it),
    user (None until the start-up names it) and outcome: signed_in, refused (by the front door), failed
    (sign-in refused by the database), abandoned (the client left or failed the TLS handshake first),
    silent, cancel, or open while the start-up is under way.

    A client that gave up sees its error before the front door notices that it left, so the records
    are read again, for up to `settle` seconds, until no start-up is still open."""
    deadline = time.monotonic() + settle
    while True:
        records = _call("/front-door/connections")
        if all(record["outcome"] != "open" for record in records) or time.monotonic() >= deadline:
            return records
        time.sleep(0.02)


def set_front_door(mode: str) -> None:
    """serving: as usual; silent: accepts connections and never answers them; stopped: listens no more
    and cuts every open connection. Returns once the front door is in the mode."""
    _call("/front-door/mode", {"mode": mode})


def set_bundle(mode: str) -> None:
    """What the HTTPS host serves as the certificate bundle: good, wrong, missing (404) or garbage."""
    _call("/web/bundle", {"mode": mode})


def bundle_downloads() -> List[dict]:
    """Downloads of the certificate bundle, oldest first: time, mode (what was served) and HTTP status."""
    return _call("/web/bundle-downloads")


def client_logs() -> List[dict]:
    """Bodies posted to the client-log endpoint, oldest first (key "json")."""
    return _call("/web/client-logs")


def set_releases(releases: Dict[str, str]) -> None:
    """The package index's releases: version to upload time (ISO text)."""
    _call("/web/releases", {"releases": releases})


def release_list_requests() -> List[dict]:
    """Requests of the package index's release list, oldest first (key "time")."""
    return _call("/web/release-list-requests")


def reset() -> None:
    """Clears faults, records, counters and logs; restores the default limits, bundle and releases, and
    has the front door serving."""
    _call("/reset", {})
