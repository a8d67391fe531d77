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
                                  "hostaddr": local["private_address"]}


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
        "hostaddr": local["public_address"], "host": local["public_address"], "sslmode": "verify-full",
        "sslrootcert": PemAssembler.EXTENDED_CA_BUNDLE_FILE_PATH,
    }


def test_tls_options_are_left_out_when_the_setting_is_off(local, dsns, monkeypatch):
    from velquor.velquor.back_end.api_config import APIConfig

    monkeypatch.setattr(APIConfig, "enforce_tls_encryption", False)
    connect_as(local, local["ordinary_user"], public=True).close()
    assert set(parse_dsn(dsns[0])) == {"dbname", "user", "password", "port", "hostaddr"}


def test_values_that_need_escaping_parse_back_unchanged(local, dsns, tmp_path, move_bundle_files):
    _, extended = move_bundle_files(tmp_path / "a folder" / "it's here")
    user_name, password = "o'brien \\ the second", "pass word ' \\ end"
    with pytest.raises(psycopg2.OperationalError, match="no such user"):
        connect(database_name=local["database_name"], user_name=user_name, password=password, port=5432,
                default_host_address=SealedText(local["public_address"]), connect_from_public_internet=True)
    values = parse_dsn(dsns[0])
    assert (values["user"], values["password"], values["sslrootcert"]) == (user_name, password, str(extended))
    assert len(values) == 8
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
    def stale(self, local, bundle_files, small_trust_store, monkeypatch):
        trust_for_handshakes_only(local["ca_file"], Path(os.environ["SSL_CERT_DIR"]))
        service, _ = bundle_files
        service.write_text(Path(local["wrong_ca_file"]).read_text())
        downloads = []
        original = LinkHolder.__dict__["_update_tls_certificate"]

        def counting(cls):
            downloads.append(cls)
            return original.__get__(None, cls)()

        monkeypatch.setattr(LinkHolder, "_update_tls_certificate", classmethod(counting))
        return service, downloads

    def test_one_download_then_a_verified_connection(self, local, stale):
        service, downloads = stale
        connection = connect_as(local, local["ordinary_user"], public=True)
        connection.close()
        assert len(downloads) == 1
        assert service.read_text() == Path(local["ca_file"]).read_text()

    def test_host_still_serving_the_wrong_bundle_gives_the_error_after_one_download(self, local, stale):
        service, downloads = stale
        control.set_bundle("wrong")
        with pytest.raises(psycopg2.OperationalError, match="certificate verify failed"):
            connect_as(local, local["ordinary_user"], public=True)
        assert len(downloads) == 1

    @pytest.mark.parametrize("mode, error", [("missing", requests.HTTPError), ("garbage", ssl.SSLError)])
    def test_failed_download_leaves_the_old_file(self, local, stale, mode, error):
        service, downloads = stale
        before = service.read_text()
        control.set_bundle(mode)
        with pytest.raises(error) as raised:
            connect_as(local, local["ordinary_user"], public=True)
        assert isinstance(raised.value.__context__, psycopg2.OperationalError)
        assert service.read_text() == before
        assert [path.name for path in service.parent.iterdir() if path.name.endswith(".tmp")] == []


@pytest.mark.parametrize("text, expired", [
    ("SSL error: certificate verify failed", True), ("  CERTIFICATE VERIFY FAILED\n", True),
    ('password authentication failed for user "x"', False),
])
def test_certificate_failure_is_recognised_in_any_letter_case(text, expired):
    assert LinkHolder.tls_certificate_expired(psycopg2.OperationalError(text)) is expired
