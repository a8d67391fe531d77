"""RemoteLogSink against a real HTTPS host: one encrypted POST per record, never a disturbance."""

import collections
import json
import logging
import socket
import threading

import pytest
from cryptography.fernet import Fernet

from velquor.velquor.back_end._https_sessions_wrapper import SessionsWrapper
from velquor.velquor.back_end._logging import remote_log_sink
from velquor.velquor.back_end._logging.remote_log_sink import RemoteLogSink
from velquor.velquor.back_end._logging.utils.decorators import disable_logging
from velquor.velquor.back_end.api_config import APIConfig

from tests.support.children import assert_exits_clean, exits_of_children
from tests.support.common import API_KEY, USER
PATH = "/communication/client_logging"
SETTLE = 20.0  # upper bound for a worker to finish; never reached when the sink works


class TrackedSink:
    """A sink whose worker threads the test can wait for."""

    def __init__(self, sink):
        self.sink = sink
        self.workers = []
        self._changed = threading.Condition()
        sink._emit = self._emit  # `emit` starts its thread on the instance's `_emit`

    def _emit(self, record):
        with self._changed:
            self.workers.append(threading.current_thread())
            self._changed.notify_all()
        RemoteLogSink._emit(self.sink, record)

    def settle(self, count):
        """Waits for `count` workers to have started and ended."""
        with self._changed:
            assert self._changed.wait_for(lambda: len(self.workers) >= count, SETTLE)
        for worker in self.workers:
            worker.join(SETTLE)
            assert not worker.is_alive()
        assert len(self.workers) == count


@pytest.fixture
def signed_in(monkeypatch):
    monkeypatch.setattr(APIConfig, "_user_name", USER)
    monkeypatch.setattr(APIConfig, "_api_key", API_KEY)


@pytest.fixture
def thread_failures(monkeypatch):
    failures = []
    monkeypatch.setattr(threading, "excepthook", failures.append)
    return failures


@pytest.fixture
def tracked(https_host, monkeypatch, thread_failures):
    monkeypatch.setattr(APIConfig, "WEB_HOST_ADDRESS", https_host.address)
    sink = RemoteLogSink()
    sink.setFormatter(logging.Formatter("%(levelname)s %(name)s: %(message)s"))
    yield TrackedSink(sink)
    sink.close()
    assert thread_failures == []


def make_record(message="payment %s failed", *args, level=logging.WARNING):
    return logging.LogRecord("velquor.test", level, __file__, 1, message, args or (42,), None)


def posted(arrival):
    return json.loads(arrival.body, object_pairs_hook=list)


def test_one_post_per_record_whose_message_opens_to_the_formatted_record(tracked, https_host, signed_in):
    record = make_record()
    tracked.sink.handle(record)
    tracked.settle(1)
    [arrival] = https_host.arrivals
    assert (arrival.method, arrival.path) == ("POST", PATH)
    assert arrival.headers["Content-Type"] == "application/json"
    members = posted(arrival)
    assert [name for name, _ in members] == ["encrypted_message", "user_name", "api_key"]
    values = dict(members)
    assert (values["user_name"], values["api_key"]) == (USER, API_KEY)
    assert Fernet(APIConfig.CIPHER_KEY).decrypt(values["encrypted_message"]).decode() == "WARNING velquor.test: payment 42 failed"
    assert tracked.sink.format(record) == "WARNING velquor.test: payment 42 failed"


def test_concurrent_records_each_arrive_once(tracked, https_host, signed_in):
    for number in range(12):
        tracked.sink.handle(make_record("record %d", number))
    tracked.settle(12)
    opened = sorted(Fernet(APIConfig.CIPHER_KEY).decrypt(dict(posted(a))["encrypted_message"]).decode()
                    for a in https_host.arrivals)
    assert opened == sorted(f"WARNING velquor.test: record {number}" for number in range(12))


@pytest.mark.parametrize("user_name, api_key", [(None, API_KEY), (USER, None), (None, None)])
def test_nothing_is_sent_without_client_credentials(tracked, https_host, monkeypatch, user_name, api_key):
    monkeypatch.setattr(APIConfig, "_user_name", user_name)
    monkeypatch.setattr(APIConfig, "_api_key", api_key)
    tracked.sink.handle(make_record())
    tracked.settle(1)
    assert https_host.arrivals == []


@pytest.mark.parametrize("fault", ["fails", "times out", "is absent"])
def test_a_faulty_host_never_disturbs_the_logging_caller(tracked, https_host, signed_in, monkeypatch, fault):
    if fault == "fails":
        https_host.answer(500, b"no")
    elif fault == "times out":
        https_host.hang()
        tracked.sink.READ_TIMEOUT = 0.2  # read through the instance at every send
    else:
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            port = unused.getsockname()[1]
        monkeypatch.setattr(APIConfig, "WEB_HOST_ADDRESS", f"https://127.0.0.1:{port}")
    logger = logging.getLogger("velquor.test.sink")
    logger.addHandler(tracked.sink)
    try:
        logger.error("lost %s", "record")  # returns normally: the send runs on its own thread
    finally:
        logger.removeHandler(tracked.sink)
    tracked.settle(1)  # the worker ends (within the time-outs), and raises nothing
    assert len(https_host.arrivals) == (0 if fault == "is absent" else 1)  # no retry


def test_a_formatter_that_gives_no_text_fails_the_worker_only(tracked, https_host, signed_in, thread_failures):
    class NumberFormatter(logging.Formatter):
        def format(self, record):
            return 7

    tracked.sink.setFormatter(NumberFormatter())
    tracked.sink.handle(make_record())
    tracked.settle(1)
    [failure] = thread_failures
    assert failure.exc_type is TypeError and str(failure.exc_value) == "Expected str, got int"
    assert https_host.arrivals == []
    thread_failures.clear()


def test_close_returns_at_once_and_running_sends_end_silently(tracked, https_host, signed_in):
    https_host.hang()
    tracked.sink.handle(make_record())
    with tracked._changed:
        assert tracked._changed.wait_for(lambda: tracked.workers, SETTLE)
    while not https_host.arrivals:
        tracked.workers[0].join(0.01)
    tracked.sink.close()  # does not wait for the send the host holds
    assert tracked.workers[0].is_alive()
    https_host.release()
    tracked.settle(1)
    tracked.sink.handle(make_record())  # after close: refused by the closed wrapper, dropped
    tracked.settle(2)
    assert len(https_host.arrivals) == 1


def test_records_made_while_sending_are_not_shipped_again(tracked, https_host, signed_in, caplog):
    # The HTTPS stack logs while it sends; with the sink on the root logger, those records
    # would come back to it for ever if logging were not off on the sending thread.
    root = logging.getLogger()
    caplog.set_level(logging.DEBUG)
    root.addHandler(tracked.sink)
    try:
        logging.getLogger("velquor.test").warning("once")
        tracked.settle(1)
    finally:
        root.removeHandler(tracked.sink)
    assert len(https_host.arrivals) == 1
    assert API_KEY not in caplog.text


def test_construction_and_class_shape(https_host):
    sink = RemoteLogSink(logging.WARNING)
    assert sink.level == logging.WARNING and isinstance(sink.sessions_wrapper, SessionsWrapper)
    sink.close()
    assert (RemoteLogSink.CONNECT_TIMEOUT, RemoteLogSink.READ_TIMEOUT) == (6.05, 5.0)
    assert isinstance(sink, logging.Handler) and RemoteLogSink.__final__
    with pytest.raises(TypeError, match="unexpected keyword argument 'colour'"):
        RemoteLogSink(colour="red")


def test_a_wrapper_that_cannot_be_made_leaves_no_sink(monkeypatch):
    class Unmakeable:
        def __init__(self):
            raise OSError("no sockets left")

    monkeypatch.setattr(remote_log_sink, "SessionsWrapper", Unmakeable)  # looked up at each construction
    with pytest.raises(OSError, match="no sockets left"):
        RemoteLogSink()


@pytest.mark.parametrize(
    "call, pattern",
    [
        (lambda send: send("https://host", json={"api_key": API_KEY}), "takes no positional arguments"),
        (lambda send: send(url="https://host", json=collections.OrderedDict(api_key=API_KEY)),
         r"^Argument 'json' has incorrect type \(expected dict, got collections.OrderedDict\)$"),
        (lambda send: send(url=b"https://host", json={"api_key": API_KEY}),
         r"^Argument 'url' has incorrect type \(expected str, got bytes\)$"),
        (lambda send: send(json={"api_key": API_KEY}), "missing required keyword-only argument: 'url'"),
    ],
)
def test_send_arguments_are_checked_without_showing_them(https_host, call, pattern):
    sink = RemoteLogSink()
    with pytest.raises(TypeError, match=pattern) as failure:
        call(sink._RemoteLogSink__send_post_request)
    assert API_KEY not in str(failure.value)
    sink.close()


@pytest.mark.parametrize("raised, goes_on", [(ValueError, False), (KeyboardInterrupt, True), (SystemExit, True)])
def test_a_failed_send_is_dropped_but_an_interrupt_or_exit_goes_on(https_host, raised, goes_on):
    class FailingWrapper:
        def request(self, **_):
            raise raised

    sink = RemoteLogSink()
    real_wrapper, sink.sessions_wrapper = sink.sessions_wrapper, FailingWrapper()
    send = sink._RemoteLogSink__send_post_request
    if goes_on:
        with pytest.raises(raised):
            send(url="https://host", json={})
    else:
        assert send(url="https://host", json={}) is None
    sink.sessions_wrapper = real_wrapper
    sink.close()


def test_disable_logging_silences_the_calling_thread_only():
    seen = []

    class Collector(logging.Handler):
        def emit(self, record):
            seen.append((threading.current_thread().name, record.getMessage()))

    logger = logging.getLogger("velquor.test.silence")
    logger.setLevel(logging.INFO)
    collector = Collector()
    logger.addHandler(collector)
    inside, other_done = threading.Event(), threading.Event()

    @disable_logging
    def send():
        logger.info("from the sender")
        inside.set()
        other_done.wait(SETTLE)
        logger.info("from the sender again")

    def other():
        inside.wait(SETTLE)
        logger.info("from another thread")
        other_done.set()

    def sender():
        send()
        logger.info("from the sender after the call")

    threads = [threading.Thread(target=sender, name="sender"), threading.Thread(target=other, name="other")]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(SETTLE)
    finally:
        logger.removeHandler(collector)
    assert seen == [("other", "from another thread"), ("sender", "from the sender after the call")]


SENDING_AT_EXIT = """
    import logging
    import os
    import tempfile
    import time
    from pathlib import Path

    from cryptography.fernet import Fernet

    from tests.support.common import API_KEY, USER
    from tests.support.https_host import HttpsHost

    host = HttpsHost(Path(tempfile.mkdtemp()))
    os.environ["SSL_CERT_FILE"] = str(host.trust_bundle)
    from velquor.velquor.back_end._logging.remote_log_sink import RemoteLogSink
    from velquor.velquor.back_end.api_config import APIConfig

    APIConfig._user_name, APIConfig._api_key = USER, API_KEY
    APIConfig.CIPHER_KEY = Fernet.generate_key().decode()
    APIConfig.WEB_HOST_ADDRESS = host.address
    host.hang()
    # Freeing these draws the interpreter's finalizing out: the sender's read times out while it runs.
    left_for_exit = [[index] for index in range(3_000_000)]
    sink = RemoteLogSink()
    sink.READ_TIMEOUT = 0.3
    logging.getLogger("velquor.exit").addHandler(sink)
    logging.getLogger("velquor.exit").error("the last record")
    while not host.arrivals:
        time.sleep(0.001)
    time.sleep(0.25)
"""


def test_the_interpreter_exits_cleanly_while_a_record_is_being_sent():
    assert_exits_clean(exits_of_children(SENDING_AT_EXIT, [()] * 10, 10))
