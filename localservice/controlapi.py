"""The control interface that tests use to steer the front door and the web host (plain HTTP, loopback)."""

from __future__ import annotations

from http import HTTPStatus
from http.server import ThreadingHTTPServer
from typing import Tuple

from .frontdoor import FrontDoor
from .webhost import JsonHandler, WebHostState

RATE_LIMIT_FIELDS = {"per_window", "window_seconds", "per_day"}


class ControlHandler(JsonHandler):
    front_door: FrontDoor
    web_host: WebHostState

    def do_GET(self):
        routes = {
            "/health": lambda: {"ok": True},
            "/front-door/records": lambda: [record.as_json() for record in self.front_door.state.records()],
            "/front-door/connections": self.front_door.state.connections,
            "/front-door/rate-limits": lambda: {tier: limit.as_dict()
                                                for tier, limit in self.front_door.state.limiter.limits().items()},
            "/web/client-logs": self.web_host.client_logs,
            "/web/bundle-downloads": self.web_host.bundle_downloads,
            "/web/release-list-requests": self.web_host.release_list_requests,
        }
        self._answer(routes)

    def do_POST(self):
        routes = {
            "/front-door/connection-faults": self._fail_connections,
            "/front-door/statement-faults": self._fail_statements,
            "/front-door/rate-limit": self._set_rate_limit,
            "/front-door/mode": lambda: self.front_door.set_mode_from_thread(self.read_json()["mode"]),
            "/web/bundle": lambda: self.web_host.set_bundle_mode(self.read_json()["mode"]),
            "/web/releases": lambda: self.web_host.set_releases(self.read_json()["releases"]),
            "/reset": self._reset,
        }
        self._answer(routes)

    def _answer(self, routes) -> None:
        route = routes.get(self.path)
        if route is None:
            self.send_json({"error": f"no such endpoint: {self.path}"}, HTTPStatus.NOT_FOUND)
            return
        try:
            result = route()
        except (KeyError, TypeError, ValueError) as error:
            self.send_json({"error": repr(error)}, HTTPStatus.BAD_REQUEST)
            return
        self.send_json({"ok": True} if result is None else result)

    def _fail_connections(self):
        request = self.read_json()
        self.front_door.state.fail_connections(str(request["message"]), int(request.get("count", 1)),
                                               request.get("user"))

    def _fail_statements(self):
        request = self.read_json()
        self.front_door.state.fail_statements(request.get("message"), int(request.get("count", 1)))

    def _set_rate_limit(self):
        request = self.read_json()
        changes = {key: value for key, value in request.items() if key in RATE_LIMIT_FIELDS}
        return self.front_door.state.limiter.set_limit(request["tier"], **changes).as_dict()

    def _reset(self):
        self.front_door.set_mode_from_thread("serving")
        self.front_door.state.reset()
        self.web_host.reset()


def make_control_server(address: Tuple[str, int], front_door: FrontDoor,
                        web_host: WebHostState) -> ThreadingHTTPServer:
    handler = type("BoundControlHandler", (ControlHandler,), {"front_door": front_door, "web_host": web_host})
    server = ThreadingHTTPServer(address, handler)
    server.daemon_threads = True
    return server
