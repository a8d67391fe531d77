"""The HTTPS host, through requests verifying with the trust bundle that the fixture exports (as env.sh does)."""

from __future__ import annotations

import pytest
import requests
from cryptography import x509

from localservice import control

pytestmark = [pytest.mark.service, pytest.mark.usefixtures("clean_control")]


@pytest.fixture(scope="module")
def https(local_service):
    with requests.Session() as session:
        yield session


def bundle_url(settings: dict) -> str:
    return settings["CA_BUNDLE_DOWNLOAD_LOCATION"] + "service.ca-bundle"


def test_the_bundle_is_the_test_ca(https, local_service):
    response = https.get(bundle_url(local_service))
    response.raise_for_status()
    with open(local_service["local_service"]["ca_file"]) as ca:
        assert response.text == ca.read()
    certificate, = x509.load_pem_x509_certificates(response.content)
    assert certificate.extensions.get_extension_for_class(x509.BasicConstraints).value.ca


def test_the_web_host_is_not_trusted_without_the_test_ca(local_service):
    with pytest.raises(requests.exceptions.SSLError):
        requests.get(bundle_url(local_service), verify=requests.certs.where(), timeout=10)


@pytest.mark.parametrize("mode, status, is_certificate, is_test_ca", [
    ("wrong", 200, True, False),
    ("missing", 404, False, False),
    ("garbage", 200, False, False),
    ("good", 200, True, True),
])
def test_the_bundle_can_be_switched(https, local_service, mode, status, is_certificate, is_test_ca):
    control.set_bundle(mode)
    response = https.get(bundle_url(local_service))
    assert response.status_code == status
    assert ("-----BEGIN CERTIFICATE-----" in response.text) == is_certificate
    with open(local_service["local_service"]["ca_file"]) as ca:
        assert (response.text == ca.read()) == is_test_ca
    assert [(download["mode"], download["status"]) for download in control.bundle_downloads()] == [(mode, status)]


def test_client_logs_are_recorded(https, local_service):
    entry = {"encrypted_message": "gAAAAAB-opaque", "user_name": "analyst", "api_key": "k" * 25}
    response = https.post(local_service["WEB_HOST_ADDRESS"] + "/communication/client_logging", json=entry,
                          timeout=(3, 10))
    assert response.status_code == 200
    logged, = control.client_logs()
    assert logged["json"] == entry


def test_the_client_log_endpoint_wants_json(https, local_service):
    response = https.post(local_service["WEB_HOST_ADDRESS"] + "/communication/client_logging", data=b"{not json")
    assert response.status_code == 400
    assert control.client_logs() == []


def test_the_package_index_lists_the_releases(https, local_service):
    url = local_service["PACKAGE_INDEX_ADDRESS"] + "/pypi/velquor/json"
    assert set(https.get(url).json()["releases"]) >= {"0.1.0"}
    control.set_releases({"0.1.0": "2026-12-01T12:00:00", "0.10.0": "2026-12-16T09:00:00"})
    catalog = https.get(url).json()
    assert set(catalog["releases"]) == {"0.1.0", "0.10.0"}
    assert catalog["info"]["version"] == "0.10.0"
