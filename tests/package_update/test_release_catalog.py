"""The released versions, newest first, from the package index's JSON document of the package."""

from __future__ import annotations

import json
import logging
import time

import pytest
import requests

from tests.package_update.boxes import release_list
from velquor.velquor.front_end.excel_addin.package_update.gui import _release_catalog

LOOKUP_BOUND = 15  # seconds: the lookup's own time-outs are a few seconds; this only catches a hang


@pytest.mark.service
class TestFromTheLocalService:
    @pytest.mark.parametrize("document_order, newest_first", [
        (["1.0.0", "1.1.0b1", "1.1.0", "1.10.0"], ["1.10.0", "1.1.0", "1.1.0b1", "1.0.0"]),
        (["1.9.0", "1.0", "1.10.0", "1.0.0"], ["1.10.0", "1.9.0", "1.0", "1.0.0"]),  # equal versions keep their order
        ([], []),
    ])
    def test_versions_come_newest_first(self, service_index, document_order, newest_first):
        service_index.set_releases(release_list(*document_order))
        assert _release_catalog._get_velquor_package_versions() == document_order
        assert _release_catalog.get() == newest_first

    def test_each_call_makes_one_request(self, service_index):
        for calls in (1, 2):
            assert _release_catalog.get() == ["0.1.0", "0.0.9"]
            assert len(service_index.release_list_requests()) == calls

    def test_a_release_name_that_is_not_a_version_is_left_out_and_logged(self, service_index, caplog):
        service_index.set_releases(release_list("1.0.0", "nightly build", "1.2.0"))
        with caplog.at_level(logging.WARNING, logger=_release_catalog.__name__):
            assert _release_catalog.get() == ["1.2.0", "1.0.0"]
        assert "nightly build" in caplog.text


@pytest.mark.parametrize("payload, error, message", [
    (json.dumps({"info": {}}), KeyError, "releases"),
    (json.dumps(["1.0.0"]), TypeError, "Expected dict, got list"),
    (json.dumps({"releases": ["1.0.0"]}), AttributeError, "keys"),
    ("<html>index down</html>", requests.JSONDecodeError, "Expecting value"),
])
def test_a_document_of_another_shape_fails(release_host, payload, error, message):
    release_host.answer(200, payload.encode())
    with pytest.raises(error, match=message):
        _release_catalog.get()
    assert [(arrival.method, arrival.path) for arrival in release_host.arrivals] == [("GET", "/pypi/velquor/json")]


def test_a_host_that_does_not_answer_in_time_fails_with_a_time_out(release_host):
    release_host.hang()
    started = time.monotonic()
    with pytest.raises(requests.Timeout):
        _release_catalog.get()
    assert time.monotonic() - started < LOOKUP_BOUND
