"""Shared fixtures of the store-access tests."""

from __future__ import annotations

import datetime as dt

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

CONN_WRAPPER = "velquor.velquor.back_end._store_bridge.conn_wrapper"


def make_ca_pem(common_name: str, key_size: int = 2048) -> bytes:
    """A self-signed CA certificate in PEM form."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=key_size)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = dt.datetime.now(dt.timezone.utc)
    certificate = (
        x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - dt.timedelta(days=1)).not_valid_after(now + dt.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(key, hashes.SHA256())
    )
    return certificate.public_bytes(serialization.Encoding.PEM)


@pytest.fixture(scope="session")
def trust_store_pems():
    """Two CA certificates of the small test trust store; the second has a long Base64 form."""
    return [make_ca_pem("velquor test root one"), make_ca_pem("velquor test root two", key_size=4096)]


@pytest.fixture
def small_trust_store(tmp_path, monkeypatch, trust_store_pems):
    """Makes the two test CAs the platform's whole default trust store."""
    store = tmp_path / "trust-store.pem"
    store.write_bytes(b"".join(trust_store_pems))
    empty_folder = tmp_path / "no-certificates"
    empty_folder.mkdir()
    monkeypatch.setenv("SSL_CERT_FILE", str(store))
    monkeypatch.setenv("SSL_CERT_DIR", str(empty_folder))
    return trust_store_pems


def point_bundle_files_to(folder, monkeypatch):
    """Rebinds the two certificate files of the assembler (and the holder's copy of the service
    bundle's path) into `folder` for the test's duration.

    The installed package's own files are never touched: the paths are class attributes read at
    every use, so rebinding them is enough.
    """
    from velquor.velquor.back_end._store_bridge.conn_wrapper.ca_bundle import PemAssembler

    folder.mkdir(parents=True, exist_ok=True)
    service, extended = folder / "service.ca-bundle", folder / "extended.ca-bundle"
    monkeypatch.setattr(PemAssembler, "SERVICE_CA_BUNDLE_FILE_PATH", str(service))
    monkeypatch.setattr(PemAssembler, "EXTENDED_CA_BUNDLE_FILE_PATH", str(extended))
    try:
        from velquor.velquor.back_end._store_bridge.conn_wrapper import LinkHolder
    except ImportError:  # the holder's neighbours are not built
        pass
    else:
        monkeypatch.setattr(LinkHolder, "SERVICE_CA_BUNDLE_FILE_PATH", str(service))
    return service, extended


@pytest.fixture
def move_bundle_files(monkeypatch):
    return lambda folder: point_bundle_files_to(folder, monkeypatch)


@pytest.fixture(autouse=True)
def bundle_files(tmp_path, monkeypatch):
    """Every store test works on certificate files of its own."""
    return point_bundle_files_to(tmp_path / "bundles", monkeypatch)


class Clock:
    """Stands in for the `datetime` class of `path_remover`, with `now()` under the test's control."""

    def __init__(self):
        self.now_value = None

    def install(self, monkeypatch):
        from velquor.velquor.back_end._store_bridge.conn_wrapper.utils import path_remover

        clock = self

        class MovedDatetime(dt.datetime):
            @classmethod
            def now(cls, tz=None):
                return clock.now_value if clock.now_value is not None else dt.datetime.now(tz)

        monkeypatch.setattr(path_remover, "datetime", MovedDatetime)
        return self


@pytest.fixture
def clock(monkeypatch):
    return Clock().install(monkeypatch)
