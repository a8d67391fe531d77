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
