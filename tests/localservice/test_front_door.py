"""The front door, spoken to with plain psycopg2 and Fernet, over TLS verified against the test CA."""

from __future__ import annotations

import ast
import re
import time
import urllib.error
from concurrent.futures import ThreadPoolExecutor
from contextlib import closing

import psycopg2
import pytest
from cryptography.fernet import Fernet
from psycopg2 import errors

from localservice import control

from tests.support.common import EXCHANGE_ROWS, EXCHANGES
from tests.support.common import STATEMENT_MARKER as MARKER

pytestmark = [pytest.mark.service, pytest.mark.usefixtures("clean_control")]


@pytest.fixture(scope="module")
def users(local_service) -> dict:
    return {user["name"]: user for user in local_service["local_service"]["users"]}


@pytest.fixture(scope="module")
def seal(local_service):
    """Seals a statement as the client does: [EXEMPT ] + token(statement [+ 0x1E address] + marker)."""
    fernet = Fernet(local_service["CIPHER_KEY"])

    def sealer(statement: bytes, *, exempt: bool = False, address: str | None = None,
               marker: bytes = MARKER, key: Fernet | None = None) -> bytes:
        payload = statement + (b"\x1e" + address.encode() if address else b"") + marker
        token = (key or fernet).encrypt(payload)
        return b"EXEMPT " + token if exempt else token

    return sealer


@pytest.fixture
def connect(local_service):
    """Opens front-door connections (verified TLS unless told otherwise) and closes them afterwards."""
    local = local_service["local_service"]
    opened = []

    def connector(user: dict, *, password: str | None = None, **options):
        tls = dict(sslmode="verify-full", host=local["public_address"], sslrootcert=local["ca_file"])
        conn = psycopg2.connect(dbname=local["database_name"], port=local["port"], user=user["name"],
                                password=user["password"] if password is None else password,
                                hostaddr=local["public_address"], **{**tls, **options})
        conn.autocommit = True
        opened.append(conn)
        return conn

    yield connector
    for conn in opened:
        conn.close()


def fetch(conn, wire: bytes):
    with conn.cursor() as cur:
        cur.execute(wire)
        return cur.fetchall()


def rate_limit_answer(rows):
    """The one-cell answer split into class name and literal arguments, as the client reads it."""
    (text,), = rows
    name, arguments = re.fullmatch(r"(\w+)(\(.*\))?", text).groups()
    return name, ast.literal_eval(f"[{arguments[1:-1]}]") if arguments else []


@pytest.mark.parametrize("exempt", [True, False])
def test_sealed_statement_returns_its_rows_over_verified_tls(connect, users, seal, exempt):
    conn = connect(users["analyst"])
    assert conn.info.ssl_in_use
    wire = seal(EXCHANGES, exempt=exempt)
    assert fetch(conn, wire) == EXCHANGE_ROWS
    record, = control.records()
    assert record == {**record, "user": "analyst", "raw": wire, "tls": True, "exempt": exempt,
                      "statement": EXCHANGES.decode(), "client_address": None, "outcome": "forwarded"}


def test_plain_connections_are_accepted_too(connect, users, seal):
    conn = connect(users["starter"], sslmode="disable")
    assert not conn.info.ssl_in_use
    assert fetch(conn, seal(EXCHANGES, exempt=True)) == EXCHANGE_ROWS
    assert control.records()[0]["tls"] is False


def test_a_certificate_from_another_ca_is_not_trusted(connect, users, local_service):
    with pytest.raises(psycopg2.OperationalError, match="certificate verify failed"):
        connect(users["analyst"], sslrootcert=local_service["local_service"]["wrong_ca_file"])


def test_every_accepted_connection_is_recorded_with_how_its_start_up_ended(connect, users, local_service):
    connect(users["analyst"])
    connect(users["starter"], sslmode="disable")
    for user, options in [
        (users["analyst"], {"password": "wrong password"}),
        ({"name": "nobody", "password": "whatever"}, {}),
        (users["analyst"], {"sslrootcert": local_service["local_service"]["wrong_ca_file"]}),
    ]:
        with pytest.raises(psycopg2.OperationalError):
            connect(user, **options)
    started = [(record["tls"], record["user"], record["outcome"]) for record in control.connections()]
    assert started == [
        (True, "analyst", "signed_in"), (False, "starter", "signed_in"), (True, "analyst", "failed"),
        (True, "nobody", "refused"), (True, None, "abandoned"),
    ]
    times = [record["time"] for record in control.connections()]
    assert times == sorted(times)


def test_a_silent_front_door_accepts_connections_and_never_answers(connect, users, seal):
    control.set_front_door("silent")
    with pytest.raises(psycopg2.OperationalError, match="timeout expired"):
        connect(users["analyst"], connect_timeout=2)
    (record,) = control.connections()
    assert (record["tls"], record["user"], record["outcome"]) == (True, None, "silent")
    control.set_front_door("serving")
    assert fetch(connect(users["analyst"]), seal(EXCHANGES)) == EXCHANGE_ROWS


def test_a_stopped_front_door_cuts_open_sessions_and_refuses_until_reset(connect, users, seal):
    session = connect(users["analyst"])
    control.set_front_door("stopped")
    with pytest.raises(psycopg2.OperationalError, match="closed unexpectedly"):
        fetch(session, seal(EXCHANGES))
    with pytest.raises(psycopg2.OperationalError, match="Connection refused"):
        connect(users["analyst"])
    with pytest.raises(urllib.error.HTTPError, match="400"):
        control.set_front_door("asleep")
    control.reset()
    assert fetch(connect(users["analyst"]), seal(EXCHANGES)) == EXCHANGE_ROWS
    assert [record["outcome"] for record in control.connections()] == ["signed_in"]


@pytest.mark.parametrize("case, wire", [
    ("unsealed", lambda seal: EXCHANGES),
    ("unsealed but exempt", lambda seal: b"EXEMPT " + EXCHANGES),
    ("wrong marker", lambda seal: seal(EXCHANGES, marker=b"vq_statement_markeR")),
    ("no marker", lambda seal: seal(EXCHANGES, marker=b"")),
    ("another key", lambda seal: seal(EXCHANGES, key=Fernet(Fernet.generate_key()))),
    ("another key, exempt", lambda seal: seal(EXCHANGES, exempt=True, key=Fernet(Fernet.generate_key()))),
    ("truncated token", lambda seal: seal(EXCHANGES)[:-10]),
])
def test_statements_not_sealed_with_the_services_key_and_marker_are_refused(connect, users, seal, case, wire):
    conn = connect(users["analyst"])
    with pytest.raises(psycopg2.DatabaseError) as refused:
        fetch(conn, wire(seal))
    assert not isinstance(refused.value, errors.InsufficientPrivilege)  # the client reads 42501 as "no plan"
    assert fetch(conn, seal(EXCHANGES)) == EXCHANGE_ROWS  # the connection stays usable
    assert [record["outcome"] for record in control.records()] == ["refused", "forwarded"]


def test_community_statements_carry_the_client_address_when_counted(connect, users, seal, local_service):
    conn = connect(users[local_service["COMMUNITY_USER_NAME"]])
    assert fetch(conn, seal(EXCHANGES, address="198.51.100.7")) == EXCHANGE_ROWS
    assert fetch(conn, seal(EXCHANGES, exempt=True)) == EXCHANGE_ROWS
    with pytest.raises(psycopg2.DatabaseError, match="client address"):
        fetch(conn, seal(EXCHANGES))
    counted, exempt, missing = control.records()
    assert (counted["client_address"], counted["statement"]) == ("198.51.100.7", EXCHANGES.decode())
    assert (exempt["client_address"], exempt["exempt"]) == (None, True)
    assert missing["outcome"] == "refused"


def test_counted_statements_over_the_limit_get_the_rate_limit_answer_until_the_window_passes(
        connect, users, seal):
    window = 0.5
    control.set_rate_limit("standard", per_window=2, window_seconds=window)
    conn = connect(users["analyst"])
    for _ in range(5):  # exempt statements are never counted
        assert fetch(conn, seal(EXCHANGES, exempt=True)) == EXCHANGE_ROWS
    first = time.monotonic()
    assert fetch(conn, seal(EXCHANGES)) == EXCHANGE_ROWS
    assert fetch(conn, seal(EXCHANGES)) == EXCHANGE_ROWS
    name, arguments = rate_limit_answer(fetch(conn, seal(EXCHANGES)))
    assert name == "RateLimitExceededError" and "2 statements per 0.5 seconds" in arguments[0]
    assert fetch(conn, seal(EXCHANGES, exempt=True)) == EXCHANGE_ROWS  # exempt ones still pass
    time.sleep(max(0.0, first + window - time.monotonic()))  # until the first counted one leaves the window
    assert fetch(conn, seal(EXCHANGES)) == EXCHANGE_ROWS
    outcomes = [record["outcome"] for record in control.records()]
    assert outcomes.count("rate_limited") == 1 and "refused" not in outcomes


def test_the_daily_limit_gets_its_own_answer(connect, users, seal):
    control.set_rate_limit("standard", per_day=1)
    conn = connect(users["starter"])
    assert fetch(conn, seal(EXCHANGES)) == EXCHANGE_ROWS
    assert rate_limit_answer(fetch(conn, seal(EXCHANGES)))[0] == "DailyRateLimitExceededError"


def test_the_community_account_is_limited_per_client_address(connect, users, seal, local_service):
    control.set_rate_limit("community", per_window=1, window_seconds=60)
    conn = connect(users[local_service["COMMUNITY_USER_NAME"]])
    assert fetch(conn, seal(EXCHANGES, address="192.0.2.1")) == EXCHANGE_ROWS
    assert rate_limit_answer(fetch(conn, seal(EXCHANGES, address="192.0.2.1")))[0] == "RateLimitExceededError"
    assert fetch(conn, seal(EXCHANGES, address="192.0.2.2")) == EXCHANGE_ROWS


def test_another_plans_partition_is_refused_with_insufficient_privilege(connect, users, seal, local_service):
    conn = connect(users[local_service["COMMUNITY_USER_NAME"]])
    (risk_partition,), = fetch(conn, seal(
        b"SELECT 'forecast_records_1_' || plan_id || '_2026_12_' || (SELECT id FROM exchanges "
        b"WHERE short_name = 'NYSE') FROM metrics WHERE short_name = 'VaR' LIMIT 1", exempt=True))
    with pytest.raises(errors.InsufficientPrivilege) as refused:
        fetch(conn, seal(f"SELECT count(*) FROM {risk_partition}".encode(), address="192.0.2.1"))
    assert refused.value.pgcode == "42501"


@pytest.mark.parametrize("message", [
    control.NO_SUCH_USER, control.NO_MORE_CONNECTIONS, "server login has been failing, try again later",
])
def test_injected_connection_refusals(connect, users, seal, message):
    control.fail_next_connection(message)
    with pytest.raises(psycopg2.OperationalError, match=re.escape(message)):
        connect(users["analyst"])
    assert fetch(connect(users["analyst"]), seal(EXCHANGES)) == EXCHANGE_ROWS  # only the next one


def test_an_injected_refusal_can_wait_for_a_given_user(connect, users, seal):
    control.fail_next_connection(control.NO_SUCH_USER, user="starter")
    connect(users["analyst"])
    with pytest.raises(psycopg2.OperationalError, match=control.NO_SUCH_USER):
        connect(users["starter"])


@pytest.mark.parametrize("user, password, text", [
    ("nobody", "whatever", "no such user"),
    ("analyst", "wrong password", 'password authentication failed for user "analyst"'),
])
def test_sign_in_failures_name_their_cause(connect, user, password, text):
    with pytest.raises(psycopg2.OperationalError, match=re.escape(text)):
        connect({"name": user, "password": password})


def test_the_superuser_uses_the_private_address_and_ordinary_accounts_cannot(local_service, users):
    local = local_service["local_service"]

    def direct(user):
        return psycopg2.connect(host=local["private_address"], port=local["port"], dbname=local["database_name"],
                                user=user["name"], password=user["password"], sslmode="disable")

    with closing(direct(local["superuser"])) as conn, conn.cursor() as cur:
        cur.execute(EXCHANGES)
        assert cur.fetchall() == EXCHANGE_ROWS
    with pytest.raises(psycopg2.OperationalError, match="no pg_hba.conf entry"):
        direct(users["analyst"])


def test_query_wait_timeout_is_a_statement_error(connect, users, seal):
    conn = connect(users["analyst"])
    control.fail_next_statement(control.QUERY_WAIT_TIMEOUT)
    with pytest.raises(psycopg2.Error, match=control.QUERY_WAIT_TIMEOUT):
        fetch(conn, seal(EXCHANGES))
    assert fetch(conn, seal(EXCHANGES)) == EXCHANGE_ROWS
    assert [record["outcome"] for record in control.records()] == ["failed", "forwarded"]


def test_a_connection_dropped_in_the_middle_of_a_statement(connect, users, seal):
    conn = connect(users["analyst"])
    control.drop_next_statement()
    with pytest.raises(psycopg2.OperationalError, match="closed unexpectedly"):
        fetch(conn, seal(EXCHANGES))
    assert conn.closed
    assert [record["outcome"] for record in control.records()] == ["dropped"]


def test_many_connections_at_once(local_service, users, seal):
    local = local_service["local_service"]
    user = users["service_feed"]

    def one_session(number: int):
        with closing(psycopg2.connect(dbname=local["database_name"], port=local["port"], user=user["name"],
                                      password=user["password"], hostaddr=local["public_address"],
                                      sslmode="verify-ca", sslrootcert=local["ca_file"])) as conn:
            conn.autocommit = True
            return [fetch(conn, seal(f"SELECT {number} + {step}".encode()))[0][0] for step in range(5)]

    with ThreadPoolExecutor(40) as pool:
        results = list(pool.map(one_session, range(80)))
    assert results == [[number + step for step in range(5)] for number in range(80)]
