"""Connecting: the connection string, verified TLS to the front door, the certificate retry."""

from __future__ import annotations

import os
import shutil
import ssl
import subprocess
from pathlib import Path

import psycopg2
import psycopg2._psycopg
import pytest
import requests
from psycopg2.extensions import parse_dsn

from localservice import control

from velquor.velquor.back_end._store_bridge import connect, store_bridge
from velquor.velquor.back_end._store_bridge.conn_wrapper import LinkHolder
from velquor.velquor.back_end._store_bridge.conn_wrapper.ca_bundle import PemAssembler
from velquor.velquor.back_end._utils.strings.sealed_text import SealedText

pytestmark = pytest.mark.service

# Every connection is bounded: a time-out for the start-up, keep-alive probes afterwards.
BOUNDS = {"connect_timeout": "10", "keepalives": "1", "keepalives_idle": "30", "keepalives_interval": "10",
          "keepalives_count": "3"}


@pytest.fixture
def dsns(monkeypatch):
    """The connection strings handed to the driver, in order; the driver still connects."""
    seen = []
    real_connect = psycopg2._psycopg._connect

    def recording_connect(dsn, *args, **kwargs):
        seen.append(dsn)
        return real_connect(dsn, *args, **kwargs)

    monkeypatch.setattr(psycopg2._psycopg, "_connect", recording_connect)
    return seen


@pytest.fixture
def local(clean_service):
    return clean_service


def connect_as(local, user: dict, *, public: bool, port=5432):
    return connect(database_name=local["database_name"], user_name=user["name"], password=SealedText(user["password"]),
                   port=port, default_host_address=SealedText(local["public_address"]),
                   connect_from_public_internet=public)


def test_superuser_dials_the_private_address_without_tls_options(local, dsns):
    connection = connect_as(local, local["superuser"], public=False)
    with connection:
        assert not connection.closed
    connection.close()
    assert parse_dsn(dsns[0]) == {"dbname": local["database_name"], "user": local["superuser"]["name"],
                                  "password": local["superuser"]["password"], "port": "5432",
                                  "hostaddr": local["private_address"], **BOUNDS}


@pytest.mark.parametrize("account", ["ordinary_user", "community_user"])
@pytest.mark.parametrize("port", [5432, "5432"])
def test_other_users_go_through_the_front_door_with_verified_tls(local, dsns, account, port):
    user = local[account]
    connection = connect_as(local, user, public=True, port=port)
    try:
        assert connection.info.ssl_in_use and connection.info.user == user["name"]
    finally:
        connection.close()
    assert parse_dsn(dsns[0]) == {
        "dbname": local["database_name"], "user": user["name"], "password": user["password"], "port": "5432",
        "hostaddr": local["public_address"], **BOUNDS, "host": local["public_address"], "sslmode": "verify-full",
        "sslrootcert": PemAssembler.EXTENDED_CA_BUNDLE_FILE_PATH,
    }


def test_tls_options_are_left_out_when_the_setting_is_off(local, dsns, monkeypatch):
    from velquor.velquor.back_end.api_config import APIConfig

    monkeypatch.setattr(APIConfig, "enforce_tls_encryption", False)
    connect_as(local, local["ordinary_user"], public=True).close()
    assert set(parse_dsn(dsns[0])) == {"dbname", "user", "password", "port", "hostaddr", *BOUNDS}


def test_values_that_need_escaping_parse_back_unchanged(local, dsns, tmp_path, move_bundle_files):
    _, extended = move_bundle_files(tmp_path / "a folder" / "it's here")
    user_name, password = "o'brien \\ the second", "pass word ' \\ end"
    with pytest.raises(psycopg2.OperationalError, match="no such user"):
        connect(database_name=local["database_name"], user_name=user_name, password=password, port=5432,
                default_host_address=SealedText(local["public_address"]), connect_from_public_internet=True)
    values = parse_dsn(dsns[0])
    assert (values["user"], values["password"], values["sslrootcert"]) == (user_name, password, str(extended))
    assert len(values) == 8 + len(BOUNDS)
    # The same quoted path also works for a real verified connection.
    connect_as(local, local["ordinary_user"], public=True).close()


@pytest.mark.parametrize("arguments, name", [
    ({"database_name": None}, "database_name"),
    ({"user_name": type("Name", (str,), {})("x")}, "user_name"),
])
def test_connect_refuses_anything_but_exact_str_names(local, arguments, name):
    call = {"database_name": "univariate_prod", "user_name": "x", "password": "p", "port": 5432,
            "default_host_address": "127.0.0.2", "connect_from_public_internet": True, **arguments}
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
        connect(**call)


def test_holder_refuses_a_numeric_port(local):
    with pytest.raises(TypeError, match="Argument 'port' has incorrect type"):
        LinkHolder(database_name="d", user_name="u", password="p", port=5432, host_address="127.0.0.2",
                   connect_from_public_internet=True)


def test_private_address_missing_from_the_mapping(local):
    with pytest.raises(KeyError):
        store_bridge._infer_host_address(SealedText("10.9.9.9"), False, {"127.0.0.2": "127.0.0.3"})
    assert store_bridge._infer_host_address("127.0.0.2", False, {"127.0.0.2": "127.0.0.3"}) == "127.0.0.3"
    sealed = SealedText("127.0.0.2")
    assert store_bridge._infer_host_address(sealed, True, {}) is sealed


@pytest.mark.parametrize("value, expected", [("text", "text"), (None, None)])
def test_read_string(value, expected):
    assert LinkHolder.read_string(value) == expected
    assert LinkHolder.read_string(SealedText("secret")) == "secret"
    with pytest.raises(TypeError, match="Expected str, got int"):
        LinkHolder.read_string(5)


def trust_for_handshakes_only(ca_file: str, folder: Path) -> None:
    """Puts the CA in the trust store's look-up folder: TLS handshakes (the bundle download) find it
    there, but it is not among the store's listed certificates, so it stays out of the extended bundle."""
    subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_file],
                                  check=True, capture_output=True, text=True).stdout.strip()
    shutil.copy(ca_file, folder / f"{subject_hash}.0")


class TestStaleServiceBundle:
    """The service bundle on disk names another CA, and the front door's CA is not in the trust store."""

    @pytest.fixture
    def stale(self, local, bundle_files, small_trust_store):
        trust_for_handshakes_only(local["ca_file"], Path(os.environ["SSL_CERT_DIR"]))
        service, _ = bundle_files
        service.write_text(Path(local["wrong_ca_file"]).read_text())
        return service

    @staticmethod
    def seen_by_the_service():
        """The bundle downloads the HTTPS host served, and how each connection attempt ended at the front door."""
        return ([(download["mode"], download["status"]) for download in control.bundle_downloads()],
                [connection["outcome"] for connection in control.connections()])

    def test_one_download_then_a_verified_connection(self, local, stale):
        connection = connect_as(local, local["ordinary_user"], public=True)
        connection.close()
        # The client gives up the first handshake itself: it does not trust the certificate.
        assert self.seen_by_the_service() == ([("good", 200)], ["abandoned", "signed_in"])
        assert stale.read_text() == Path(local["ca_file"]).read_text()

    def test_host_still_serving_the_wrong_bundle_gives_the_error_after_one_download(self, local, stale):
        control.set_bundle("wrong")
        with pytest.raises(psycopg2.OperationalError, match="certificate verify failed"):
            connect_as(local, local["ordinary_user"], public=True)
        assert self.seen_by_the_service() == ([("wrong", 200)], ["abandoned", "abandoned"])

    @pytest.mark.parametrize("mode, status, error", [
        ("missing", 404, requests.HTTPError), ("garbage", 200, ssl.SSLError),
    ])
    def test_failed_download_leaves_the_old_file(self, local, stale, mode, status, error):
        before = stale.read_text()
        control.set_bundle(mode)
        with pytest.raises(error) as raised:
            connect_as(local, local["ordinary_user"], public=True)
        assert isinstance(raised.value.__context__, psycopg2.OperationalError)
        assert self.seen_by_the_service() == ([(mode, status)], ["abandoned"])
        assert stale.read_text() == before
        assert [path.name for path in stale.parent.iterdir() if path.name.endswith(".tmp")] == []


def test_a_subclass_replaces_the_steps_the_holder_calls_through_the_instance(local, dsns):
    class Impatient(LinkHolder):
        CONNECT_TIMEOUT = 3

        @staticmethod
        def tls_certificate_expired(exception):
            return "password authentication failed" in str(exception)

    user = local["ordinary_user"]
    with pytest.raises(psycopg2.OperationalError, match="password authentication failed"):
        Impatient(database_name=local["database_name"], user_name=user["name"], password="not the password",
                  port="5432", host_address=local["public_address"], connect_from_public_internet=True)
    # The subclass's test took the refused password for a certificate failure: one real download, then
    # a second attempt with the same connection string, which carries the subclass's time-out.
    assert [download["mode"] for download in control.bundle_downloads()] == ["good"]
    assert [(connection["user"], connection["outcome"]) for connection in control.connections()] == [
        (user["name"], "failed")] * 2
    assert dsns[0] == dsns[1] and parse_dsn(dsns[0])["connect_timeout"] == "3"


@pytest.mark.parametrize("timeout", ["10", 10.0, True, None])
def test_the_connect_timeout_must_be_an_int(local, monkeypatch, timeout):
    monkeypatch.setattr(LinkHolder, "CONNECT_TIMEOUT", timeout)
    with pytest.raises(TypeError, match=f"^Expected int, got {type(timeout).__name__}$"):
        connect_as(local, local["ordinary_user"], public=True)
    assert control.connections() == []


@pytest.mark.parametrize("text, expired", [
    ("SSL error: certificate verify failed", True), ("  CERTIFICATE VERIFY FAILED\n", True),
    ('password authentication failed for user "x"', False),
])
def test_certificate_failure_is_recognised_in_any_letter_case(text, expired):
    assert LinkHolder.tls_certificate_expired(psycopg2.OperationalError(text)) is expired
