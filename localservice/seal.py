"""Opening the sealed statements that ordinary accounts send through the front door.

Wire form: an optional "EXEMPT " prefix, then a Fernet token of
statement + [0x1E + client address] + MARKER. The client address is there only on
the community account's counted statements.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from cryptography.fernet import Fernet, InvalidToken

MARKER = b"vq_statement_marker"
EXEMPT_PREFIX = b"EXEMPT "
ADDRESS_SEPARATOR = b"\x1e"


class SealError(Exception):
    """The statement cannot be accepted; the text is what the client is told."""


@dataclass(frozen=True)
class OpenedStatement:
    statement: bytes
    exempt: bool
    client_address: Optional[str]


class StatementOpener:
    def __init__(self, cipher_key: bytes):
        self._fernet = Fernet(cipher_key)

    def open(self, raw: bytes, *, community: bool) -> OpenedStatement:
        exempt = raw.startswith(EXEMPT_PREFIX)
        token = raw[len(EXEMPT_PREFIX):] if exempt else raw
        try:
            payload = self._fernet.decrypt(token.strip())
        except (InvalidToken, ValueError):
            raise SealError("statement is not sealed with the service's key") from None
        if not payload.endswith(MARKER):
            raise SealError("sealed statement lacks the statement marker")
        statement = payload[:-len(MARKER)]
        client_address = None
        if community and not exempt:
            statement, separator, address = statement.rpartition(ADDRESS_SEPARATOR)
            if not separator or not address:
                raise SealError("sealed statement of the community account lacks the client address")
            try:
                client_address = address.decode("ascii")
            except UnicodeDecodeError:
                raise SealError("client address is not ASCII text") from None
        if not statement.strip():
            raise SealError("sealed statement is empty")
        return OpenedStatement(statement, exempt, client_address)
