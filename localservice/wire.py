"""The parts of the PostgreSQL frontend/backend protocol (version 3) that the front door speaks."""

from __future__ import annotations

import asyncio
import struct
from dataclasses import dataclass
from typing import Dict

PROTOCOL_3 = 196608
SSL_REQUEST = 80877103
GSSENC_REQUEST = 80877104
CANCEL_REQUEST = 80877102
TEXT_TYPE_OID = 25
MAX_STARTUP_LENGTH = 10_000  # as the server itself limits it


class ProtocolError(Exception):
    pass


@dataclass(frozen=True)
class Message:
    kind: bytes  # one byte
    body: bytes

    def encode(self) -> bytes:
        return self.kind + struct.pack("!I", len(self.body) + 4) + self.body


async def read_message(reader: asyncio.StreamReader) -> Message:
    header = await reader.readexactly(5)
    (length,) = struct.unpack("!I", header[1:])
    if length < 4:
        raise ProtocolError(f"invalid message length {length}")
    return Message(header[:1], await reader.readexactly(length - 4))


async def read_startup_packet(reader: asyncio.StreamReader) -> bytes:
    """The untyped first packet of a connection: length, code and payload."""
    header = await reader.readexactly(4)
    (length,) = struct.unpack("!I", header)
    if not 8 <= length <= MAX_STARTUP_LENGTH:
        raise ProtocolError(f"invalid startup packet length {length}")
    return header + await reader.readexactly(length - 4)


def startup_code(packet: bytes) -> int:
    return struct.unpack("!I", packet[4:8])[0]


def startup_parameters(packet: bytes) -> Dict[str, str]:
    fields = packet[8:].split(b"\x00")
    pairs = zip(fields[0::2], fields[1::2])
    return {key.decode(): value.decode() for key, value in pairs if key}


def query_text(message: Message) -> bytes:
    return message.body[:-1] if message.body.endswith(b"\x00") else message.body


def query(statement: bytes) -> Message:
    return Message(b"Q", statement + b"\x00")


def error_response(message: str, *, code: str, severity: str = "ERROR") -> Message:
    fields = [b"S" + severity.encode(), b"V" + severity.encode(), b"C" + code.encode(), b"M" + message.encode()]
    return Message(b"E", b"\x00".join(fields) + b"\x00\x00")


def ready_for_query(status: bytes) -> Message:
    return Message(b"Z", status)


def one_text_cell(column: str, value: str) -> bytes:
    """A whole result of one row and one text column, ready to send before ReadyForQuery."""
    name = column.encode() + b"\x00"
    description = Message(b"T", struct.pack("!H", 1) + name + struct.pack("!IHIhiH", 0, 0, TEXT_TYPE_OID, -1, -1, 0))
    encoded = value.encode()
    row = Message(b"D", struct.pack("!H", 1) + struct.pack("!i", len(encoded)) + encoded)
    return description.encode() + row.encode() + Message(b"C", b"SELECT 1\x00").encode()


def authentication_code(message: Message) -> int:
    return struct.unpack("!I", message.body[:4])[0]


# Authentication requests after which the client must answer with a password message.
AUTH_NEEDS_ANSWER = {3, 5, 7, 8, 10, 11}  # cleartext, MD5, GSS, GSS continue, SASL, SASL continue
