"""The store gateway's construction, credentials, entering and leaving, against the local service."""

from __future__ import annotations

import copy
import gc
import logging
import pickle
import time
import types

import psycopg2
import pytest

from localservice import control

from velquor.velquor._access_key import INTERNAL_ACCESS_KEY
from velquor.velquor.back_end import _store_gateway
from velquor.velquor.back_end._store_gateway import StoreGateway
from velquor.velquor.back_end._store_bridge.conn_wrapper import LinkHolder
from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import QueryPointer
from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.exceptions import (
    InvalidPasswordError,
    LinkQuotaFault,
    MirrorLinkFault,
    SilentDenialFault,
    WrongUserError,
)

from tests.support.common import NOT_PICKLABLE


class Finalised:
    """Records in `log` that the garbage collector finalised it."""

    def __init__(self, log):
        self.log = log

    def __del__(self):
        self.log.append(True)


@pytest.fixture
def pauses(monkeypatch):
    """The gateway's pauses between attempts, recorded instead of slept."""
    taken = []
    monkeypatch.setattr(_store_gateway, "sleep", taken.append)
    return taken


@pytest.fixture
def connections(monkeypatch):
    """Every call of the connection factory: its keywords and the connection it returned."""
    made = []
    real_connect = _store_gateway.pg2_connect

    def recording_connect(**kwargs):
        connection = real_connect(**kwargs)
        made.append((kwargs, connection))
        return connection

    monkeypatch.setattr(_store_gateway, "pg2_connect", recording_connect)
    return made


@pytest.fixture
def saves(monkeypatch):
    """Every save of the raw-results cache at a gateway's exit; the real save still runs."""
    seen = []
    real = _store_gateway.sql_query_raw_results_cache

    def save(cache):
        seen.append(cache)
        real.save_cache_to_persistent_disk(cache)

    monkeypatch.setattr(_store_gateway, "sql_query_raw_results_cache",
                        types.SimpleNamespace(save_cache_to_persistent_disk=save))
    return seen


@pytest.fixture
def local(clean_service):
    return clean_service


def sign_in(user: dict) -> None:
    APIConfig.set_credentials(user["name"], user["api_key"])


@pytest.mark.service
class TestConnecting:
    @pytest.mark.parametrize("account, public, tls", [
        ("superuser", False, False), ("ordinary_user", True, True), (None, True, True),
    ], ids=["superuser", "ordinary", "community"])
    def test_each_account_connects_where_it_should(self, local, connections, pauses, account, public, tls):
        if account is not None:
            sign_in(local[account])
        with StoreGateway(INTERNAL_ACCESS_KEY) as gateway:
            (kwargs, connection), = connections
            assert kwargs["connect_from_public_internet"] is public and kwargs["port"] == 5432
            assert kwargs["database_name"] == "univariate_prod"
            expected_user = local[account]["name"] if account else local["community_user"]["name"]
            assert kwargs["user_name"] == expected_user == connection.info.user
            assert connection.info.ssl_in_use is tls
            assert connection.cursor_factory is QueryPointer and connection.autocommit is True
            assert gateway._user_is_superuser is (account == "superuser")
        assert connection.closed and pauses == []

    def test_enter_leave_twice_opens_and_closes_two_connections_and_saves_twice(self, local, connections, saves,
                                                                                private_query_cache_file):
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        for _ in range(2):
            with gateway as entered:
                assert entered is gateway
        first, second = (connection for _, connection in connections)
        assert first is not second and first.closed and second.closed
        assert saves == [QueryPointer.cache, QueryPointer.cache]
        assert private_query_cache_file.exists()

    @pytest.mark.parametrize("fault, error", [
        (control.NO_SUCH_USER, WrongUserError),
        (control.NO_MORE_CONNECTIONS, LinkQuotaFault),
    ])
    def test_recognised_refusals_raise_at_once(self, local, pauses, fault, error):
        sign_in(local["ordinary_user"])
        control.fail_next_connection(fault)
        with pytest.raises(error) as raised:
            with StoreGateway(INTERNAL_ACCESS_KEY):
                pass
        assert raised.value.__cause__ is None and raised.value.__suppress_context__
        assert pauses == []

    def test_the_provided_user_and_key_sign_in_at_the_front_door(self, local, pauses):
        starter = next(user for user in local["users"] if user["name"] == "starter")
        sign_in(starter)
        with StoreGateway(INTERNAL_ACCESS_KEY) as gateway:
            assert "NYSE" in set(gateway.get_table("exchanges", INTERNAL_ACCESS_KEY)["short_name"])
        # The database accepted the password made from the key: the sign-in was relayed and succeeded.
        assert [(c["user"], c["tls"], c["outcome"]) for c in control.connections()] == [("starter", True, "signed_in")]
        assert [record["user"] for record in control.records()] == ["starter"]

    @pytest.mark.parametrize("credentials, error, outcome", [
        (lambda local: (local["ordinary_user"]["name"], "not-the-right-key"), InvalidPasswordError, "failed"),
        (lambda local: ("nobody_we_know", local["ordinary_user"]["api_key"]), WrongUserError, "refused"),
    ], ids=["wrong-password", "unknown-user"])
    def test_real_refusals_of_the_service(self, local, pauses, credentials, error, outcome):
        APIConfig.set_credentials(*credentials(local))
        with pytest.raises(error):
            StoreGateway(INTERNAL_ACCESS_KEY).__enter__()
        assert pauses == []
        assert [(c["user"], c["outcome"]) for c in control.connections()] == [(APIConfig._user_name, outcome)]

    def test_other_failure_is_retried_once_after_a_pause(self, local, pauses, connections, caplog):
        sign_in(local["ordinary_user"])
        control.fail_next_connection("the server is having a moment")
        with caplog.at_level(logging.ERROR):
            with StoreGateway(INTERNAL_ACCESS_KEY):
                assert len(connections) == 1
        assert pauses == [1]
        assert any("the server is having a moment" in (record.exc_text or "") for record in caplog.records)
        assert [connection["outcome"] for connection in control.connections()] == ["refused", "signed_in"]

    def test_second_failure_raises_the_second_attempts_fault(self, local, pauses):
        sign_in(local["ordinary_user"])
        control.fail_next_connection("the server is having a moment", count=2)
        with pytest.raises(MirrorLinkFault) as raised:
            with StoreGateway(INTERNAL_ACCESS_KEY):
                pass
        assert pauses == [1] and raised.value.__cause__ is None
        assert [connection["outcome"] for connection in control.connections()] == ["refused", "refused"]

    def test_a_server_that_never_answers_ends_in_mirror_link_fault_after_two_attempts(self, local, monkeypatch):
        monkeypatch.setattr(LinkHolder, "CONNECT_TIMEOUT", 2)
        sign_in(local["ordinary_user"])
        control.set_front_door("silent")
        started = time.monotonic()
        with pytest.raises(MirrorLinkFault):
            StoreGateway(INTERNAL_ACCESS_KEY).__enter__()
        # Two time-outs of 2 s and the pause of 1 s between them, with room to spare; the default
        # time-out of 10 s would need more than 20 s.
        assert time.monotonic() - started < 15
        assert [connection["outcome"] for connection in control.connections()] == ["silent", "silent"]

    def test_wrong_access_key_to_establish_connection_ends_as_mirror_link_fault(self, local, pauses, connections,
                                                                               caplog):
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        with caplog.at_level(logging.ERROR):
            with pytest.raises(MirrorLinkFault):
                gateway.establish_connection("not the key")
        assert pauses == [1] and connections == []
        denials = [record for record in caplog.records if record.exc_info and record.exc_info[0] is SilentDenialFault]
        assert len(denials) == 2


class TestConstruction:
    @pytest.fixture
    def config(self, service_config, monkeypatch):
        monkeypatch.delenv("RUNNING_XLWINGS_UDF_SERVER", raising=False)
        return service_config

    @pytest.mark.service
    def test_gateway_cannot_be_pickled_copied_or_subclassed(self, config):
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        for attempt in (pickle.dumps, copy.copy, copy.deepcopy):
            with pytest.raises(TypeError, match=NOT_PICKLABLE):
                attempt(gateway)
        with pytest.raises(TypeError):
            type("Sub", (StoreGateway,), {})
        assert StoreGateway.__final__ is True and StoreGateway.MAX_CONNECTION_ATTEMPTS == 2

    @pytest.mark.service
    def test_attributes_land_in_the_instance_dictionary(self, config):
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        gateway.note = "kept"
        assert gateway.__dict__ == {"note": "kept"} and gateway.note == "kept"
        with pytest.raises(AttributeError):
            gateway.__dict__ = {}
        assert gateway.__dict__ == {"note": "kept"}

    @pytest.mark.service
    def test_a_cycle_through_the_gateway_is_collected(self, config):
        finalised = []
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        gateway.itself = gateway
        gateway.marker = Finalised(finalised)
        assert any(type(value).__name__ == "Encrypter" for value in gc.get_referents(gateway))
        del gateway
        gc.collect()
        assert finalised == [True]

    @pytest.mark.service
    @pytest.mark.parametrize("access_key, error, message", [
        ("wrong", SilentDenialFault, "Wrong access key."),
        (type("Key", (str,), {})(INTERNAL_ACCESS_KEY), TypeError,
         "Argument 'access_key' has incorrect type (expected str, got Key)"),
        (None, TypeError, "Argument 'access_key' has incorrect type (expected str, got NoneType)"),
    ])
    def test_constructor_checks_the_access_key(self, config, access_key, error, message):
        with pytest.raises(error) as raised:
            StoreGateway(access_key)
        assert str(raised.value) == message

    @pytest.mark.parametrize("value, running", [
        (None, False), ("true", False), ("TRUE", False), ("1", False), ("True ", False), ("True", True),
    ])
    @pytest.mark.service
    def test_function_server_is_recognised_by_the_exact_value(self, config, monkeypatch, value, running):
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        if value is not None:
            monkeypatch.setenv("RUNNING_XLWINGS_UDF_SERVER", value)
        assert gateway._running_xlwings_udf_server is running

    @pytest.mark.service
    def test_function_server_without_credentials_signs_in_from_the_cache(self, config, clean_control, monkeypatch):
        local = config["local_service"]
        calls = []

        def cached_sign_in():
            calls.append(True)
            sign_in(local["ordinary_user"])

        APIConfig._api_key = None
        monkeypatch.setenv("RUNNING_XLWINGS_UDF_SERVER", "True")
        monkeypatch.setattr(_store_gateway, "login_via_cached_credentials", cached_sign_in)
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        assert calls == [True] and gateway._user_is_superuser is False
        with gateway:
            pass
        # The cached user's key made the password the database accepted.
        assert [(c["user"], c["outcome"]) for c in clean_control.connections()] == [
            (local["ordinary_user"]["name"], "signed_in")]

    @pytest.mark.service
    def test_provided_credentials_win_even_in_the_function_server(self, config, clean_control, monkeypatch):
        user = config["local_service"]["ordinary_user"]
        sign_in(user)
        monkeypatch.setenv("RUNNING_XLWINGS_UDF_SERVER", "True")
        monkeypatch.setattr(_store_gateway, "login_via_cached_credentials", lambda: pytest.fail("signed in"))
        with StoreGateway(INTERNAL_ACCESS_KEY):
            pass
        assert [(c["user"], c["outcome"]) for c in clean_control.connections()] == [(user["name"], "signed_in")]

    @pytest.mark.service
    def test_the_superuser_test_is_read_through_the_property(self, config, monkeypatch):
        connections = []
        monkeypatch.setattr(_store_gateway, "pg2_connect", lambda **kwargs: connections.append((kwargs, None)))
        user = config["local_service"]["ordinary_user"]
        sign_in(user)
        build = StoreGateway(INTERNAL_ACCESS_KEY)._StoreGateway__build_encrypted_sql_query
        assert build("SELECT  1", None, True, None).startswith(b"EXEMPT ")
        monkeypatch.setattr(StoreGateway, "_user_is_superuser", property(lambda self: True))
        # Without parameters the cursor is not needed: the statement goes out alone, as the superuser's.
        assert build("SELECT  1", None, True, None) == b"SELECT 1"
        gateway = StoreGateway(INTERNAL_ACCESS_KEY)
        gateway._StoreGateway__connect(INTERNAL_ACCESS_KEY)
        (kwargs, _), = connections
        assert kwargs["password"].read(access_key=INTERNAL_ACCESS_KEY) == user["api_key"]
        assert kwargs["connect_from_public_internet"] is False

    @pytest.mark.service
    @pytest.mark.parametrize("attempts, error, message", [
        (0, ValueError, "MAX_CONNECTION_ATTEMPTS must be at least 1, got 0"),
        (-1, ValueError, "MAX_CONNECTION_ATTEMPTS must be at least 1, got -1"),
        (2**70, OverflowError, f"MAX_CONNECTION_ATTEMPTS must be at most {2**63 - 1}, got {2**70}"),
        (-2**70, ValueError, f"MAX_CONNECTION_ATTEMPTS must be at least 1, got {-2**70}"),
        ("2", TypeError, "Expected int, got str"),
        (True, TypeError, "Expected int, got bool"),
    ])
    def test_the_attempt_count_must_be_a_positive_int(self, config, connections, monkeypatch, attempts, error,
                                                      message):
        monkeypatch.setattr(StoreGateway, "MAX_CONNECTION_ATTEMPTS", attempts)
        with pytest.raises(error, match=f"^{message}$"):
            StoreGateway(INTERNAL_ACCESS_KEY).establish_connection(INTERNAL_ACCESS_KEY)
        assert connections == []

    @pytest.mark.service
    def test_api_key_of_another_type_is_refused(self, config):
        APIConfig._api_key = 12345
        with pytest.raises(TypeError, match="Argument 'api_key' has incorrect type"):
            StoreGateway(INTERNAL_ACCESS_KEY)

    @pytest.mark.service
    def test_translation_needs_an_exception(self, config):
        with pytest.raises(TypeError, match="Argument 'exception' has incorrect type"):
            StoreGateway._StoreGateway__raise_connection_error("no such user")
        with pytest.raises(InvalidPasswordError):
            StoreGateway._StoreGateway__raise_connection_error(
                psycopg2.OperationalError('FATAL: PASSWORD AUTHENTICATION FAILED for user "x"'))
        # A text without a UTF-8 form is read like any other.
        with pytest.raises(WrongUserError):
            StoreGateway._StoreGateway__raise_connection_error(psycopg2.OperationalError("\udcff: no such user"))
