"""The service's front door: a PostgreSQL-protocol proxy on the public address.

It terminates TLS, relays the sign-in to PostgreSQL as the connecting account,
then opens every sealed statement, applies the rate limits and forwards the
plain statement. Tests steer it through `FrontDoorState` (faults, limits) and
read back what arrived.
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
from typing import Deque, List, Optional, Tuple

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

    def reset(self) -> None:
        with self._lock:
            self._connection_faults.clear()
            self._statement_faults.clear()
            self._records.clear()
        self.limiter.reset()


class FrontDoor:
    def __init__(self, state: FrontDoorState, opener: StatementOpener, tls_context: ssl.SSLContext,
                 backend: Tuple[str, int], public_address: str):
        self._state = state
        self._opener = opener
        self._tls_context = tls_context
        self._backend = backend
        self._public_address = public_address
        self._clients = 0

    async def serve(self, host: str, port: int) -> asyncio.base_events.Server:
        return await asyncio.start_server(self._handle_client, host, port, reuse_address=True)

    async def _handle_client(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        self._clients += 1
        backend_writer = None
        try:
            session = await self._open_session(reader, writer)
            if session is not None:
                backend_reader, backend_writer, account, tls, status = session
                await self._relay_statements(reader, writer, backend_reader, backend_writer, account, tls, status)
        except (asyncio.IncompleteReadError, ConnectionError, wire.ProtocolError, ssl.SSLError) as error:
            log.debug("client connection ended: %r", error)
        finally:
            self._clients -= 1
            for stream in (backend_writer, writer):
                if stream is not None:
                    stream.close()

    async def _open_session(self, reader, writer):
        """Negotiates TLS, checks the account and relays its sign-in to PostgreSQL."""
        tls = False
        while True:
            packet = await wire.read_startup_packet(reader)
            code = wire.startup_code(packet)
            if code == wire.SSL_REQUEST and not tls:
                writer.write(b"S")
                await writer.drain()
                await writer.start_tls(self._tls_context)
                tls = True
            elif code == wire.GSSENC_REQUEST:
                writer.write(b"N")
                await writer.drain()
            elif code == wire.CANCEL_REQUEST:
                await self._forward_cancel(packet)
                return None
            elif code == wire.PROTOCOL_3:
                break
            else:
                raise wire.ProtocolError(f"unsupported protocol {code}")
        user = wire.startup_parameters(packet).get("user", "")
        refusal = self._refusal(user)
        if refusal is not None:
            writer.write(wire.error_response(refusal, code="08P01", severity="FATAL").encode())
            await writer.drain()
            return None
        backend_reader, backend_writer = await asyncio.open_connection(
            *self._backend, local_addr=(self._public_address, 0))  # the database admits accounts only from here
        backend_writer.write(packet)
        status = await self._relay_sign_in(reader, writer, backend_reader, backend_writer)
        if status is None:
            backend_writer.close()
            return None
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
