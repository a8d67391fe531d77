"""The service's front door: a PostgreSQL-protocol proxy on the public address.

It terminates TLS, relays the sign-in to PostgreSQL as the connecting account,
then opens every sealed statement, applies the rate limits and forwards the
plain statement. Tests steer it through `FrontDoorState` (faults, limits) and
`FrontDoor.set_mode` (serving, silent, stopped), and read back what arrived:
every accepted connection and every statement.
"""

from __future__ import annotations

import asyncio
import base64
import logging
import ssl
import threading
import time
from collections import deque
from dataclasses import asdict, dataclass, field, replace
from typing import Deque, List, Optional, Set, Tuple

from . import wire
from .accounts import ACCOUNTS_BY_NAME, Account
from .ratelimit import RateLimiter
from .seal import SealError, StatementOpener

log = logging.getLogger("localservice.frontdoor")

MAX_RECORDS = 10_000
MAX_CLIENT_CONNECTIONS = 500
FLUSH_THRESHOLD = 256 * 1024  # bytes of relayed result held before waiting for the client
RATE_LIMIT_COLUMN = "rate_limit"
NO_MORE_CONNECTIONS = "no more connections allowed (max_client_conn)"
# serving: as the service does; silent: accepts connections and never answers; stopped: not listening.
FRONT_DOOR_MODES = ("serving", "silent", "stopped")


@dataclass(frozen=True)
class StatementRecord:
    """What one statement looked like on arrival and what became of it."""

    user: str
    raw: bytes
    tls: bool
    exempt: Optional[bool] = None
    statement: Optional[str] = None
    client_address: Optional[str] = None
    outcome: str = "forwarded"  # forwarded, refused, rate_limited, failed, dropped
    time: float = field(default_factory=time.time)

    def as_json(self) -> dict:
        record = asdict(self)
        record["raw"] = base64.b64encode(self.raw).decode("ascii")
        return record


@dataclass
class ConnectionRecord:
    """One accepted TCP connection, filled in as its start-up goes on (under the state's lock)."""

    tls: bool = False  # whether the client asked for TLS
    user: Optional[str] = None  # once the start-up packet names it
    # open (start-up under way), signed_in, refused (by the front door), failed (sign-in refused by the
    # database), abandoned (the client left or failed the TLS handshake first), silent, cancel
    outcome: str = "open"
    time: float = field(default_factory=time.time)


@dataclass(frozen=True)
class StatementFault:
    message: Optional[str]  # the error to answer with; None: drop the connection without an answer


class FrontDoorState:
    """Faults to inject, rate limits and records; shared with the control interface's thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self.limiter = RateLimiter()
        self._connection_faults: Deque[Tuple[str, Optional[str]]] = deque()
        self._statement_faults: Deque[StatementFault] = deque()
        self._records: Deque[StatementRecord] = deque(maxlen=MAX_RECORDS)
        self._connections: Deque[ConnectionRecord] = deque(maxlen=MAX_RECORDS)

    def fail_connections(self, message: str, count: int = 1, user: Optional[str] = None) -> None:
        with self._lock:
            self._connection_faults.extend([(message, user)] * count)

    def fail_statements(self, message: Optional[str], count: int = 1) -> None:
        with self._lock:
            self._statement_faults.extend([StatementFault(message)] * count)

    def take_connection_fault(self, user: str) -> Optional[str]:
        with self._lock:
            for index, (message, only_user) in enumerate(self._connection_faults):
                if only_user in (None, user):
                    del self._connection_faults[index]
                    return message
        return None

    def take_statement_fault(self) -> Optional[StatementFault]:
        with self._lock:
            return self._statement_faults.popleft() if self._statement_faults else None

    def record(self, record: StatementRecord) -> None:
        with self._lock:
            self._records.append(record)

    def records(self) -> List[StatementRecord]:
        with self._lock:
            return list(self._records)

    def open_connection(self) -> ConnectionRecord:
        record = ConnectionRecord()
        with self._lock:
            self._connections.append(record)
        return record

    def note_connection(self, record: ConnectionRecord, **changes) -> None:
        with self._lock:
            for name, value in changes.items():
                setattr(record, name, value)

    def connections(self) -> List[dict]:
        with self._lock:
            return [asdict(record) for record in self._connections]

    def reset(self) -> None:
        with self._lock:
            self._connection_faults.clear()
            self._statement_faults.clear()
            self._records.clear()
            self._connections.clear()
        self.limiter.reset()


class FrontDoor:
    def __init__(self, state: FrontDoorState, opener: StatementOpener, tls_context: ssl.SSLContext,
                 backend: Tuple[str, int], public_address: str, port: int):
        self._state = state
        self._opener = opener
        self._tls_context = tls_context
        self._backend = backend
        self._public_address = public_address
        self._port = port
        self._clients = 0
        self._client_writers: Set[asyncio.StreamWriter] = set()
        self._server: Optional[asyncio.base_events.Server] = None
        self._silent = False
        self._loop: Optional[asyncio.AbstractEventLoop] = None

    @property
    def state(self) -> FrontDoorState:
        return self._state

    async def start(self) -> None:
        self._loop = asyncio.get_running_loop()
        await self.set_mode("serving")

    async def stop(self) -> None:
        await self.set_mode("stopped")

    async def set_mode(self, mode: str) -> None:
        if mode not in FRONT_DOOR_MODES:
            raise ValueError(f"front door mode must be one of {FRONT_DOOR_MODES}")
        self._silent = mode == "silent"  # for connections accepted from now on
        if mode == "stopped":
            await self._close()
        elif self._server is None:
            self._server = await asyncio.start_server(self._handle_client, self._public_address, self._port,
                                                      reuse_address=True)

    def set_mode_from_thread(self, mode: str, timeout: float = 10.0) -> None:
        """`set_mode` for another thread (the control interface's): runs it on the proxy's loop and waits."""
        asyncio.run_coroutine_threadsafe(self.set_mode(mode), self._loop).result(timeout)

    async def _close(self) -> None:
        """Stops listening and cuts every client connection, as a server that goes down does."""
        server, self._server = self._server, None
        if server is not None:
            server.close()
            await server.wait_closed()
        for writer in list(self._client_writers):
            writer.close()

    async def _handle_client(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        record = self._state.open_connection()
        self._clients += 1
        self._client_writers.add(writer)
        backend_writer = None
        try:
            if self._silent:
                await self._stay_silent(reader, record)
                return
            session = await self._open_session(reader, writer, record)
            if session is not None:
                backend_reader, backend_writer, account, tls, status = session
                await self._relay_statements(reader, writer, backend_reader, backend_writer, account, tls, status)
        except (asyncio.IncompleteReadError, ConnectionError, wire.ProtocolError, ssl.SSLError) as error:
            log.debug("client connection ended: %r", error)
        finally:
            if record.outcome == "open":  # only this loop writes the record, so reading it here is safe
                self._state.note_connection(record, outcome="abandoned")
            self._clients -= 1
            self._client_writers.discard(writer)
            for stream in (backend_writer, writer):
                if stream is not None:
                    stream.close()

    async def _stay_silent(self, reader, record: ConnectionRecord) -> None:
        """Reads what the client sends and answers nothing, until the client gives up."""
        self._state.note_connection(record, outcome="silent")
        packet = await wire.read_startup_packet(reader)
        code = wire.startup_code(packet)
        if code == wire.SSL_REQUEST:
            self._state.note_connection(record, tls=True)
        elif code == wire.PROTOCOL_3:
            self._state.note_connection(record, user=wire.startup_parameters(packet).get("user", ""))
        while await reader.read(65536):
            pass

    async def _open_session(self, reader, writer, record: ConnectionRecord):
        """Negotiates TLS, checks the account and relays its sign-in to PostgreSQL."""
        tls = False
        while True:
            packet = await wire.read_startup_packet(reader)
            code = wire.startup_code(packet)
            if code == wire.SSL_REQUEST and not tls:
                self._state.note_connection(record, tls=True)
                writer.write(b"S")
                await writer.drain()
                await writer.start_tls(self._tls_context)
                tls = True
            elif code == wire.GSSENC_REQUEST:
                writer.write(b"N")
                await writer.drain()
            elif code == wire.CANCEL_REQUEST:
                self._state.note_connection(record, outcome="cancel")
                await self._forward_cancel(packet)
                return None
            elif code == wire.PROTOCOL_3:
                break
            else:
                raise wire.ProtocolError(f"unsupported protocol {code}")
        user = wire.startup_parameters(packet).get("user", "")
        self._state.note_connection(record, user=user)
        refusal = self._refusal(user)
        if refusal is not None:
            self._state.note_connection(record, outcome="refused")
            writer.write(wire.error_response(refusal, code="08P01", severity="FATAL").encode())
            await writer.drain()
            return None
        backend_reader, backend_writer = await asyncio.open_connection(
            *self._backend, local_addr=(self._public_address, 0))  # the database admits accounts only from here
        backend_writer.write(packet)
        status = await self._relay_sign_in(reader, writer, backend_reader, backend_writer)
        if status is None:
            self._state.note_connection(record, outcome="failed")
            backend_writer.close()
            return None
        self._state.note_connection(record, outcome="signed_in")
        return backend_reader, backend_writer, ACCOUNTS_BY_NAME[user], tls, status

    def _refusal(self, user: str) -> Optional[str]:
        injected = self._state.take_connection_fault(user)
        if injected is not None:
            return injected
        if self._clients > MAX_CLIENT_CONNECTIONS:
            return NO_MORE_CONNECTIONS
        if user not in ACCOUNTS_BY_NAME:
            return f"no such user: {user}"
        return None

    async def _forward_cancel(self, packet: bytes) -> None:
        _, backend_writer = await asyncio.open_connection(*self._backend, local_addr=(self._public_address, 0))
        backend_writer.write(packet)
        await backend_writer.drain()
        backend_writer.close()

    @staticmethod
    async def _relay_sign_in(reader, writer, backend_reader, backend_writer) -> Optional[bytes]:
        """Passes the authentication exchange through; returns the transaction status once ready."""
        while True:
            message = await wire.read_message(backend_reader)
            writer.write(message.encode())
            if message.kind == b"Z":
                await writer.drain()
                return message.body
            if message.kind == b"E":
                await writer.drain()
                return None
            if message.kind == b"R" and wire.authentication_code(message) in wire.AUTH_NEEDS_ANSWER:
                await writer.drain()
                backend_writer.write((await wire.read_message(reader)).encode())

    async def _relay_statements(self, reader, writer, backend_reader, backend_writer, account: Account,
                                tls: bool, status: bytes) -> None:
        while True:
            message = await wire.read_message(reader)
            if message.kind == b"X":
                backend_writer.write(message.encode())
                return
            if message.kind != b"Q":
                writer.write(wire.error_response("the front door accepts simple queries only",
                                                 code="08P01", severity="FATAL").encode())
                await writer.drain()
                return
            answer = await self._answer_query(wire.query_text(message), writer, backend_reader, backend_writer,
                                              account, tls, status)
            if answer is None:
                return
            status = answer

    async def _answer_query(self, raw: bytes, writer, backend_reader, backend_writer, account: Account,
                            tls: bool, status: bytes) -> Optional[bytes]:
        """Answers one statement; returns the new transaction status, or None to end the connection."""
        record = StatementRecord(user=account.name, raw=raw, tls=tls)
        fault = self._state.take_statement_fault()
        if fault is not None:
            self._state.record(replace(record, outcome="dropped" if fault.message is None else "failed"))
            if fault.message is None:
                return None
            writer.write(wire.error_response(fault.message, code="08P01").encode()
                         + wire.ready_for_query(status).encode())
            await writer.drain()
            return status
        try:
            opened = self._opener.open(raw, community=account.tier == "community")
        except SealError as error:
            self._state.record(replace(record, outcome="refused"))
            writer.write(wire.error_response(str(error), code="28000").encode() + wire.ready_for_query(status).encode())
            await writer.drain()
            return status
        record = replace(record, exempt=opened.exempt, statement=opened.statement.decode("utf-8", "replace"),
                          client_address=opened.client_address)
        if not opened.exempt:
            refusal = self._state.limiter.admit(account.tier, (account.name, opened.client_address))
            if refusal is not None:
                self._state.record(replace(record, outcome="rate_limited"))
                writer.write(wire.one_text_cell(RATE_LIMIT_COLUMN, refusal) + wire.ready_for_query(status).encode())
                await writer.drain()
                return status
        self._state.record(record)
        backend_writer.write(wire.query(opened.statement).encode())
        return await self._relay_result(writer, backend_reader)

    @staticmethod
    async def _relay_result(writer, backend_reader) -> bytes:
        while True:
            message = await wire.read_message(backend_reader)
            writer.write(message.encode())
            if message.kind == b"Z":
                await writer.drain()
                return message.body
            if writer.transport.get_write_buffer_size() > FLUSH_THRESHOLD:
                await writer.drain()


def server_tls_context(certificate: str, key: str) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate, key)
    return context
