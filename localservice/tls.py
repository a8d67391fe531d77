"""A test certificate authority made for each run, and the certificates it signs."""

from __future__ import annotations

import datetime as dt
import ipaddress
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, Tuple

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

SYSTEM_CA_BUNDLES = ("/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt")
VALIDITY = dt.timedelta(days=30)


@dataclass(frozen=True)
class TlsFiles:
    ca: Path  # the service's certificate bundle: the test CA
    wrong_ca: Path  # another CA, to stand for a stale or tampered bundle
    proxy_cert: Path
    proxy_key: Path
    web_cert: Path
    web_key: Path
    trust_bundle: Path  # the system CAs plus the test CA, for HTTPS clients

    @classmethod
    def under(cls, folder: Path) -> "TlsFiles":
        return cls(*(folder / name for name in (
            "service.ca-bundle", "wrong.ca-bundle", "proxy.crt", "proxy.key", "web.crt", "web.key", "trust.pem")))

    def exist(self) -> bool:
        return all(path.exists() for path in self.__dict__.values())


def _name(common_name: str) -> x509.Name:
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "velquor local service"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _now() -> dt.datetime:
    return dt.datetime.now(dt.timezone.utc) - dt.timedelta(minutes=5)  # tolerate clock skew


def make_ca(common_name: str) -> Tuple[ec.EllipticCurvePrivateKey, x509.Certificate]:
    key = ec.generate_private_key(ec.SECP256R1())
    certificate = (
        x509.CertificateBuilder()
        .subject_name(_name(common_name)).issuer_name(_name(common_name))
        .public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(_now()).not_valid_after(_now() + VALIDITY)
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                                     data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                     crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .sign(key, hashes.SHA256())
    )
    return key, certificate


def issue_server_certificate(ca_key, ca_certificate: x509.Certificate, addresses: Iterable[str],
                             dns_names: Iterable[str] = ()) -> Tuple[ec.EllipticCurvePrivateKey, x509.Certificate]:
    addresses, dns_names = list(addresses), list(dns_names)
    key = ec.generate_private_key(ec.SECP256R1())
    alternative_names = ([x509.IPAddress(ipaddress.ip_address(address)) for address in addresses]
                         + [x509.DNSName(name) for name in dns_names])
    certificate = (
        x509.CertificateBuilder()
        .subject_name(_name(addresses[0])).issuer_name(ca_certificate.subject)
        .public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(_now()).not_valid_after(_now() + VALIDITY)
        .add_extension(x509.SubjectAlternativeName(alternative_names), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    return key, certificate


def _pem(certificate: x509.Certificate) -> bytes:
    return certificate.public_bytes(serialization.Encoding.PEM)


def _write_private(path: Path, key) -> None:
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                     serialization.NoEncryption()))


def system_ca_bundle() -> bytes:
    for candidate in SYSTEM_CA_BUNDLES:
        if os.path.exists(candidate):
            return Path(candidate).read_bytes()
    import certifi  # only where the platform has no bundle of its own

    return Path(certifi.where()).read_bytes()


def write_run_certificates(folder: Path, proxy_address: str, web_address: str) -> TlsFiles:
    folder.mkdir(parents=True, exist_ok=True)
    files = TlsFiles.under(folder)
    ca_key, ca_certificate = make_ca("velquor local service test CA")
    _, wrong_ca_certificate = make_ca("velquor local service unrelated CA")
    for address, cert_path, key_path in ((proxy_address, files.proxy_cert, files.proxy_key),
                                         (web_address, files.web_cert, files.web_key)):
        key, certificate = issue_server_certificate(ca_key, ca_certificate, [address], ["localhost"])
        cert_path.write_bytes(_pem(certificate) + _pem(ca_certificate))
        _write_private(key_path, key)
    files.ca.write_bytes(_pem(ca_certificate))
    files.wrong_ca.write_bytes(_pem(wrong_ca_certificate))
    files.trust_bundle.write_bytes(system_ca_bundle().rstrip(b"\n") + b"\n" + _pem(ca_certificate))
    return files
