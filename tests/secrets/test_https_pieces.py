"""The HTTPS session pieces and the HTTPS wrapper they serve: verification is never off."""

import ssl

import pytest
import requests

from localservice import tls
from velquor.velquor.back_end._https_sessions_wrapper import SessionsWrapper
from velquor.velquor.back_end._https_sessions_wrapper.session_pair import SessionPair
from velquor.velquor.back_end._https_sessions_wrapper.tls_pool_mount import TlsPoolMount


def pool_context(adapter):
    return adapter.poolmanager.connection_pool_kw["ssl_context"]


class TestTlsPoolMount:
    @pytest.mark.parametrize("flag", [False, True])
    def test_the_context_has_the_flag_and_always_the_default_trust_store(self, https_host, flag):
        context = pool_context(TlsPoolMount(flag))
        assert context.check_hostname is flag
        assert context.verify_mode == ssl.CERT_REQUIRED
        # SSL_CERT_FILE names the default store here: the test CA is in it.
        subjects = [dict(pair for entry in ca["subject"] for pair in entry) for ca in context.get_ca_certs()]
        assert any(subject.get("commonName") == "velquor test CA" for subject in subjects)

    def test_a_callers_context_is_replaced_by_a_fresh_default_one(self):
        adapter = TlsPoolMount(check_hostname=0)
        own = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        first = pool_context(adapter)
        adapter.init_poolmanager(2, 2, ssl_context=own)
        assert pool_context(adapter) not in (own, first)
        assert pool_context(adapter).check_hostname is False

    def test_further_arguments_go_to_the_base_adapter(self):
        adapter = TlsPoolMount(True, pool_connections=2, pool_maxsize=3, max_retries=4)
        assert adapter.poolmanager.connection_pool_kw["maxsize"] == 3 and adapter.max_retries.total == 4
        assert adapter.check_hostname is True

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda: TlsPoolMount(), "missing 1 required positional argument: 'check_hostname'"),
            (lambda: TlsPoolMount(True, check_hostname=False), "got multiple values for argument 'check_hostname'"),
            (lambda: TlsPoolMount(True, colour="red"), "got an unexpected keyword argument 'colour'"),
        ],
    )
    def test_wrong_calls_get_the_argument_errors_of_python(self, call, message):
        with pytest.raises(TypeError, match=message):
            call()

    def test_a_session_with_it_talks_to_a_host_the_trust_store_vouches_for(self, https_host):
        with requests.Session() as session:
            session.mount("https://", TlsPoolMount(True))
            assert session.get(https_host.address + "/x", timeout=(5, 5)).status_code == 200


class TestSessionPair:
    def test_a_named_immutable_pair(self):
        secure, unsecure = requests.Session(), requests.Session()
        pair = SessionPair(secure, unsecure)
        assert tuple(pair) == (secure, unsecure) and pair.secure is secure and pair[1] is unsecure
        with pytest.raises(AttributeError):
            pair.secure = unsecure
        with pytest.raises(TypeError):
            SessionPair(secure)
        assert SessionPair._fields == ("secure", "unsecure") and SessionPair.__final__
        assert SessionPair.__module__ == "velquor.velquor.back_end._https_sessions_wrapper.session_pair"
        secure.close()
        unsecure.close()


class TestSessionsWrapper:
    def test_posts_json_and_returns_the_answer(self, https_host):
        with SessionsWrapper() as wrapper:
            response = wrapper.request(method="POST", url=https_host.address + "/in", json={"a": 1}, timeout=(5, 5))
        assert response.text == "ok"
        [arrival] = https_host.arrivals
        assert (arrival.method, arrival.path, arrival.body) == ("POST", "/in", b'{"a": 1}')

    @pytest.mark.parametrize("attempt_secure_request_first", [True, False, None])
    def test_an_untrusted_certificate_is_refused_whatever_the_flag_says(self, https_host, monkeypatch, tmp_path,
                                                                       attempt_secure_request_first):
        system_only = tmp_path / "system.pem"
        system_only.write_bytes(tls.system_ca_bundle())
        monkeypatch.setenv("SSL_CERT_FILE", str(system_only))
        with SessionsWrapper() as wrapper, pytest.raises(requests.exceptions.SSLError):
            wrapper.request(method="POST", url=https_host.address + "/in", json={"api_key": "k"},
                            attempt_secure_request_first=attempt_secure_request_first)
        assert https_host.arrivals == []

    @pytest.mark.parametrize("status", [302, 404, 500])
    def test_an_answer_that_is_not_2xx_raises(self, https_host, status):
        https_host.answer(status)
        with SessionsWrapper() as wrapper, pytest.raises(requests.HTTPError, match=f"^{status} ") as failure:
            wrapper.request(method="GET", url=https_host.address + "/x")
        assert failure.value.response.status_code == status
        assert len(https_host.arrivals) == 1  # a redirect is not followed

    def test_every_request_has_a_time_out(self, https_host):
        https_host.hang()
        with SessionsWrapper() as wrapper, pytest.raises(requests.exceptions.ReadTimeout):
            wrapper.request(method="GET", url=https_host.address + "/x", timeout=(5, 0.2))

    def test_plain_http_and_closed_wrappers_are_refused(self, https_host):
        wrapper = SessionsWrapper()
        with pytest.raises(ValueError, match="HTTPS requests only"):
            wrapper.request(method="GET", url=https_host.address.replace("https", "http"))
        wrapper.close()
        with pytest.raises(RuntimeError, match="closed"):
            wrapper.request(method="GET", url=https_host.address)
        assert https_host.arrivals == []
