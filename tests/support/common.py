"""Texts, values and small stand-ins that tests of several folders check against."""

from __future__ import annotations

NOT_PICKLABLE = "no default __reduce__ due to non-trivial __cinit__"

# The marker the local service expects at the end of every sealed statement.
STATEMENT_MARKER = b"vq_statement_marker"

# A statement every account may run, and its rows in the local service's data.
EXCHANGES = b"SELECT short_name FROM exchanges WHERE short_name <> 'N/A' ORDER BY short_name"
EXCHANGE_ROWS = [("NASDAQ",), ("NYSE",)]

# Credentials of a user the local service does not know, for tests that need no server.
USER, API_KEY = "alice", "k3y0fAlice0123456789abcde"


def incorrect_type(name: str, expected: str, given: str) -> str:
    """The message of an argument that is not exactly of its declared type."""
    return f"Argument '{name}' has incorrect type (expected {expected}, got {given})"


class Text(str):
    """A subclass of str, which exact-type checks refuse."""


class Undecided:
    """An object whose truth test fails."""

    def __bool__(self):
        raise LookupError("no answer")


# Failure texts that quote a whole connection string, in the driver's key=value form and as a URI, with what
# the cell or the box must show instead; `SEALED_PARTS` are the parts no user may see: the service's address,
# its port, the database, the user, the password (quoted with an escaped quote, and URL-encoded) and the
# certificate's place.
SEALED_ADDRESS, DATABASE_PASSWORD = "127.0.23.2", "pa'ss w0rd"
SEALED_PARTS = (SEALED_ADDRESS, "5432", "univariate_prod", USER, "pa'ss", "pa%27ss", "w0rd", "ca bundle.pem",
                "ca.pem", "verify-ca")
CONNECTION_STRING_FAILURES = [
    (f"could not connect with hostaddr={SEALED_ADDRESS} port=5432 dbname=univariate_prod user={USER} "
     r"password='pa\'ss w0rd' sslmode=verify-ca sslrootcert='/home/alice/Velquor/ca bundle.pem' connect_timeout=10",
     "could not connect with ******"),
    (f"retry postgresql://{USER}:pa%27ss%20w0rd@{SEALED_ADDRESS}:5432/univariate_prod?sslmode=verify-ca"
     "&sslrootcert=/home/alice/ca.pem refused",
     "retry ****** refused"),
]
