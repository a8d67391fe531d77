"""The caching cursor against the real database, and the row types."""

from __future__ import annotations

from contextlib import closing

import psycopg2
import pytest

from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import QueryPointer

from tests.support.common import Undecided

pytestmark = pytest.mark.service


@pytest.fixture(scope="module")
def database(local_service):
    """The superuser's direct connection, whose cursors are QueryPointers."""
    local = local_service["local_service"]
    connection = psycopg2.connect(host=local["private_address"], port=local["port"], dbname=local["database_name"],
                                  user=local["superuser"]["name"], password=local["superuser"]["password"],
                                  cursor_factory=QueryPointer)
    connection.autocommit = True
    with closing(connection):
        yield connection


KEPT = [("from the cache",)]


@pytest.mark.parametrize("statement, cache_result, expected, stored", [
    # A hit answers even a statement the server would refuse: it never reaches the server.
    (b"SELECT 1/0", False, KEPT, True),
    (b"SELECT 1/0", True, KEPT, True),
    (b"SELECT 42, 'x'", True, [(42, "x")], True),
    (b"SELECT 42, 'x'", False, [(42, "x")], False),
    (b"SELECT 1 WHERE false", True, [], True),
], ids=["hit", "hit-flag-set", "miss-kept", "miss-not-kept", "empty-kept"])
def test_hit_miss_and_the_flag(database, raw_results_cache, statement, cache_result, expected, stored):
    raw_results_cache[b"SELECT 1/0"] = KEPT
    with database.cursor() as cursor:
        assert isinstance(cursor, QueryPointer)
        result = cursor.execute(statement, cache_result)
        assert result == expected
        assert (statement in raw_results_cache) is stored
        if stored:
            assert raw_results_cache[statement] is result  # the very list, no copy
        if expected is KEPT:
            assert cursor.query is None and cursor.rowcount == -1


def test_keys_are_the_exact_bytes(database, raw_results_cache):
    with database.cursor() as cursor:
        cursor.execute(b"SELECT 1", True)
        cursor.execute(b"SELECT  1", True)
    assert set(raw_results_cache) == {b"SELECT 1", b"SELECT  1"}


@pytest.mark.parametrize("statement, type_name", [
    ("SELECT 1", "str"), (type("Wire", (bytes,), {})(b"SELECT 1"), "Wire"), (None, "NoneType"),
])
def test_statement_must_be_exact_bytes(database, raw_results_cache, statement, type_name):
    with database.cursor() as cursor:
        with pytest.raises(TypeError) as raised:
            cursor.execute(statement, True)
    assert str(raised.value) == f"Argument 'sql_query' has incorrect type (expected bytes, got {type_name})"
    assert raw_results_cache == {}


def test_an_error_of_the_flags_truth_test_propagates(database, raw_results_cache):
    with database.cursor() as cursor:
        with pytest.raises(LookupError, match="no answer"):
            cursor.execute(b"SELECT 1", Undecided())
    assert raw_results_cache == {}


def test_server_errors_pass_unchanged_and_store_nothing(database, raw_results_cache):
    with database.cursor() as cursor:
        with pytest.raises(psycopg2.errors.DivisionByZero):
            cursor.execute(b"SELECT 1/0", True)
    assert raw_results_cache == {}


def test_every_cursor_of_every_connection_shares_the_class_wide_cache(local_service, database, raw_results_cache):
    with database.cursor() as first:
        stored = first.execute(b"SELECT 7", True)
    local = local_service["local_service"]
    with closing(psycopg2.connect(host=local["private_address"], port=local["port"], dbname=local["database_name"],
                                  user=local["superuser"]["name"], password=local["superuser"]["password"],
                                  cursor_factory=QueryPointer)) as other, other.cursor() as second:
        assert second.execute(b"SELECT 7", False) is stored
        assert second.query is None  # answered without the server
    assert raw_results_cache == {b"SELECT 7": [(7,)]}
