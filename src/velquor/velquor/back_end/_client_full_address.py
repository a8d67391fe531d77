"""Stand-in for the platform's client address: how the community account's counted statements
name the machine they come from.

The text is the host name and the local address the machine uses towards the database, e.g.
"lab-07@10.1.2.3", in ASCII, after one record-separator byte (0x1E) that lets the service split it
from the statement it follows. Finding the local address sends no packet.
"""

from __future__ import annotations

import functools
import socket

from velquor.velquor.back_end.api_config import APIConfig

ADDRESS_SEPARATOR = b"\x1e"
DATABASE_PORT = 5432


def _local_address_towards(host: str) -> str:
    # Connecting a datagram socket only picks the route; nothing is sent.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        try:
            probe.connect((host, DATABASE_PORT))
            return probe.getsockname()[0]
        except OSError:
            return "0.0.0.0"


@functools.lru_cache(maxsize=None)
def _address_text(database_address: str) -> bytes:
    host_name = socket.gethostname().encode("ascii", errors="replace")
    text = host_name + b"@" + _local_address_towards(database_address).encode("ascii")
    return text.replace(ADDRESS_SEPARATOR, b"")


def get_client_full_address() -> bytes:
    """The separator byte followed by this client's address text, in ASCII."""
    return ADDRESS_SEPARATOR + _address_text(APIConfig.DATABASE_PUBLIC_ADDRESS)
