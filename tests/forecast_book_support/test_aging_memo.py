"""The request cache: AgingMemo's keys, expiry, eviction and lock, and MemoBypass."""

import gc
import pickle
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import psutil
import pytest

from velquor.velquor.back_end.forecast_book._cache import AgingMemo, MemoBypass

WAIT = 10  # seconds; a bound on every wait for another thread, never reached when all is well


def counted(memo):
    """A function cached by `memo` that returns a new list per computation, and its call log."""
    calls = []

    @memo
    def request(*args, **kwargs):
        """Runs the request."""
        calls.append((args, kwargs))
        return [args, kwargs]

    return request, calls


def test_a_repeated_call_is_answered_with_the_stored_object():
    request, calls = counted(AgingMemo(8, 60))
    first = request("NYSE", "VTS")
    assert request("NYSE", "VTS") is first
    assert len(calls) == 1
    assert (request.__name__, request.__doc__) == ("request", "Runs the request.")


def test_an_entry_expires_after_its_time_to_live_and_reading_does_not_extend_it():
    ttl = 0.2
    request, calls = counted(AgingMemo(8, ttl))
    request("NYSE")
    time.sleep(ttl / 2)
    request("NYSE")
    assert len(calls) == 1
    time.sleep(ttl)
    request("NYSE")
    assert len(calls) == 2


@pytest.mark.parametrize("ttl", [0, -1.0])
def test_a_time_to_live_of_zero_or_less_keeps_nothing(ttl):
    request, calls = counted(AgingMemo(8, ttl))
    request(1)
    request(1)
    assert len(calls) == 2


def test_the_least_recently_used_entry_is_evicted_first():
    request, calls = counted(AgingMemo(128, 60))
    for key in range(128):
        request(key)
    request(0)  # read: now the most recently used
    request(128)  # the 129th key evicts key 1, the oldest unread one
    del calls[:]
    request(0)
    request(1)
    assert calls == [((1,), {})]


def test_a_capacity_of_zero_stores_nothing():
    request, calls = counted(AgingMemo(0, 60))
    request(1)
    request(1)
    assert len(calls) == 2


@pytest.mark.parametrize(
    "start_index, first, second, shared",
    [
        (2, (("book-1", "gateway-1", "NYSE"), {}), (("book-2", "gateway-2", "NYSE"), {}), True),
        (2, (("book", "gateway", "NYSE"), {}), (("book", "gateway", "US"), {}), False),
        (-1, (("a", "b", "NYSE"), {}), (("c", "NYSE"), {}), True),
        (5, (("a",), {}), (("b", "c"), {}), True),
        (5, (("a",), {"metric": "VTS"}), (("b",), {"metric": "VaR"}), False),
        (0, ((1,), {"b": 2}), ((1, 2), {}), False),
        (0, ((), {"a": 1, "b": 2}), ((), {"b": 2, "a": 1}), True),
        (0, ((95,), {}), ((95.0,), {}), True),
        (0, ((1,), {}), ((True,), {}), True),
        (0, ((MemoBypass(),), {}), ((MemoBypass(),), {}), True),
    ],
    ids=[
        "start-2-skips-book-and-gateway",
        "start-2-keys-the-rest",
        "negative-start-keys-the-last",
        "start-beyond-keys-keywords-only",
        "keywords-always-count",
        "keyword-is-not-positional",
        "keyword-order-does-not-count",
        "95-is-95.0",
        "1-is-True",
        "bypass-never-splits",
    ],
)
def test_the_key(start_index, first, second, shared):
    request, calls = counted(AgingMemo(8, 60, start_index=start_index))
    request(*first[0], **first[1])
    request(*second[0], **second[1])
    assert len(calls) == (1 if shared else 2)
    assert calls[0] == (first[0], first[1])  # every argument reaches the function


def test_an_unhashable_key_argument_fails_before_the_function_runs():
    request, calls = counted(AgingMemo(8, 60, start_index=1))
    request(["unhashable", "but", "left", "out"], "NYSE")
    with pytest.raises(TypeError, match="unhashable"):
        request("book", ["NYSE"])
    assert len(calls) == 1


def test_a_failing_call_stores_nothing():
    memo = AgingMemo(8, 60)
    attempts = []

    @memo
    def request(target):
        attempts.append(target)
        if len(attempts) == 1:
            raise ConnectionError("no connection")
        return target

    with pytest.raises(ConnectionError):
        request("NYSE")
    assert request("NYSE") == "NYSE"
    assert attempts == ["NYSE", "NYSE"]


def test_clear_empties_the_cache_and_a_cached_function_may_call_it():
    memo = AgingMemo(8, 60)
    request, calls = counted(memo)
    request(1)
    memo.clear()
    request(1)
    assert len(calls) == 2

    @memo
    def clearing(key):
        memo.clear()
        return key

    assert clearing("x") == "x"


def test_functions_of_one_memo_share_its_entries_and_bind_as_methods():
    memo = AgingMemo(8, 60, start_index=1)

    class Book:
        @memo
        def request(self, target):
            return ("request", self, target)

    @memo
    def other(book, target):
        return ("other", book, target)

    first, second = Book(), Book()
    assert first.request("NYSE") == ("request", first, "NYSE")
    assert other(second, "NYSE") == ("request", first, "NYSE")


# A text key is compared without the lock; equal tuples that are not the same object take it.
@pytest.mark.parametrize("key", [lambda: "NYSE", lambda: tuple(["NYSE"])], ids=["text", "tuple"])
def test_the_first_stored_result_wins_when_two_identical_misses_overlap(key):
    memo = AgingMemo(8, 60)
    slow_inside, slow_may_end = threading.Event(), threading.Event()

    @memo
    def request(target):
        if threading.current_thread().name == "slow":
            slow_inside.set()
            assert slow_may_end.wait(WAIT)
        return [threading.current_thread().name]

    results = {}
    slow = threading.Thread(name="slow", target=lambda: results.update(slow=request(key())))
    slow.start()
    assert slow_inside.wait(WAIT)
    results["fast"] = request(key())
    slow_may_end.set()
    slow.join(WAIT)
    assert results["fast"] == ["MainThread"] and results["slow"] is results["fast"]


class RecordingLock:
    """A lock that records when it is held."""

    def __init__(self):
        self.held = False
        self.entries = 0

    def __enter__(self):
        assert not self.held
        self.held, self.entries = True, self.entries + 1

    def __exit__(self, *details):
        self.held = False


def test_the_lock_guards_every_cache_access_but_never_the_computation():
    lock = RecordingLock()
    held_while_computing = []

    @AgingMemo(8, 60, lock=lock)
    def request(target):
        held_while_computing.append(lock.held)
        return target

    request("NYSE")  # lookup, then store
    request("NYSE")  # lookup
    AgingMemo(8, 60, lock=lock).clear()
    assert (lock.entries, held_while_computing, lock.held) == (4, [False], False)


class SameKey:
    """Equal key elements whose comparison runs a call of another cached function."""

    def __init__(self, during_comparison):
        self.during_comparison = during_comparison

    def __hash__(self):
        return 1

    def __eq__(self, other):
        self.during_comparison()
        return True


@pytest.mark.parametrize("own_lock, shares", [(False, True), (True, False)])
def test_memos_without_a_lock_of_their_own_share_one(own_lock, shares):
    other = AgingMemo(8, 60, **({"lock": threading.Lock()} if own_lock else {}))(lambda key: "other")
    other(SameKey(lambda: None))
    request, calls = counted(AgingMemo(8, 60))
    # The stored key's comparison calls `other`, whose own lookup compares keys under its lock.
    request(SameKey(lambda: other(SameKey(lambda: None))))
    if shares:
        # Waiting for the lock this thread already holds would never end: refused instead.
        with pytest.raises(RuntimeError, match="lock"):
            request(SameKey(lambda: None))
    else:
        request(SameKey(lambda: None))
        assert len(calls) == 1


class RefusingKey:
    """Keys of one hash; comparing with a stored one raises once `refusing` is set."""

    def __init__(self, refusing):
        self.refusing = refusing

    def __hash__(self):
        return 1

    def __eq__(self, other):
        if self.refusing.is_set():
            raise LookupError("no comparison")
        return self is other


def free_for_another_thread(lock):
    """Whether another thread can take `lock` at once (an RLock is always free for its holder)."""
    taken = []

    def attempt():
        taken.append(lock.acquire(blocking=False))
        if taken[0]:
            lock.release()

    thread = threading.Thread(target=attempt)
    thread.start()
    thread.join(WAIT)
    return taken == [True]


@pytest.mark.parametrize("lock_maker", [threading.Lock, threading.RLock])
@pytest.mark.parametrize("failing_access", ["lookup", "store"])
def test_a_key_comparison_that_raises_leaves_the_callers_lock_free(lock_maker, failing_access):
    lock, refusing = lock_maker(), threading.Event()

    @AgingMemo(8, 60, lock=lock, start_index=1)
    def request(refuse_once_computed, key):
        if refuse_once_computed:
            refusing.set()
        return key

    request(False, RefusingKey(refusing))
    if failing_access == "lookup":
        refusing.set()
    with pytest.raises(LookupError, match="no comparison"):
        request(failing_access == "store", RefusingKey(refusing))
    assert free_for_another_thread(lock)


@pytest.mark.parametrize(
    "arguments, error",
    [
        ((), TypeError),
        ((1, 2, 3), TypeError),
        (("8",), TypeError),
        ((8, "60"), TypeError),
        ((2**31,), OverflowError),
        ((8, 60), None),
    ],
)
def test_constructor_arguments(arguments, error):
    if error is None:
        AgingMemo(*arguments)
    else:
        with pytest.raises(error):
            AgingMemo(*arguments)


@pytest.mark.parametrize("start_index, error", [(2**15, OverflowError), (-(2**15) - 1, OverflowError), ("1", TypeError)])
def test_start_index_is_a_16_bit_integer(start_index, error):
    with pytest.raises(error, match="start_index"):
        AgingMemo(8, start_index=start_index)


def test_a_float_capacity_is_truncated():
    request, calls = counted(AgingMemo(1.9, 60))
    request(1)
    request(2)
    request(1)
    assert len(calls) == 3


def test_an_aging_memo_without_its_constructor_gives_a_clear_error():
    bare = AgingMemo.__new__(AgingMemo)
    for use in (bare.clear, lambda: bare(lambda: None)):
        with pytest.raises(RuntimeError, match="not been initialised"):
            use()


def test_a_subclass_constructs_through_the_base():
    class Memo(AgingMemo):
        def __init__(self):
            super().__init__(8, 60, start_index=1)
            self.label = "requests"

    request, calls = counted(Memo())
    request("book-1", "NYSE")
    request("book-2", "NYSE")
    assert len(calls) == 1


def test_an_aging_memo_cannot_be_pickled_or_its_functions_made_from_python():
    memo = AgingMemo(8, 60)
    with pytest.raises(TypeError, match="__reduce__"):
        pickle.dumps(memo)
    with pytest.raises(TypeError):
        type(memo(lambda: None))()


def test_a_cycle_through_a_stored_value_is_collected():
    memo = AgingMemo(8, 60)

    class Value:
        pass

    @memo
    def request():
        value = Value()
        value.source = request
        return value

    watcher = weakref.ref(request())
    del request, memo
    gc.collect()
    assert watcher() is None


def test_a_cycle_through_a_cached_functions_attribute_is_collected():
    def request():
        pass

    cached = AgingMemo(8, 60)(request)
    request.cached = cached  # cached -> its dictionary -> __wrapped__ -> request -> cached
    watcher = weakref.ref(request)
    del request, cached
    gc.collect()
    assert watcher() is None


def test_cached_functions_made_and_dropped_leave_nothing_behind():
    memo = AgingMemo(8, 60)

    def make_and_drop(count):
        for _ in range(count):
            def request():
                pass

            memo(request)

    make_and_drop(1000)  # the allocators' first growth is not the cached functions'
    gc.collect()
    process = psutil.Process()
    memory, objects = process.memory_info().rss, len(gc.get_objects())
    make_and_drop(200_000)
    gc.collect()
    assert len(gc.get_objects()) - objects < 1000
    assert process.memory_info().rss - memory < 8 * 2**20  # a function each, kept, would be 50 MB


# Each link frees the next from its own deallocation: without the trashcan, the C stack overflows.
LONG_CHAINS = {
    "cached-functions": """
        chain = lambda: None
        for _ in range(400_000):
            chain = AgingMemo(1)(chain)
    """,
    "memos-nested-through-their-locks": """
        chain = AgingMemo(1)
        for _ in range(1_000_000):
            chain = AgingMemo(1, lock=chain)
    """,
}


@pytest.mark.parametrize("chain", sorted(LONG_CHAINS))
def test_dropping_a_long_chain_frees_it_without_a_crash(chain):
    code = "from velquor.velquor.back_end.forecast_book._cache import AgingMemo\n"
    code += textwrap.dedent(LONG_CHAINS[chain]) + "del chain\nprint('freed')\n"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stdout.strip()) == (0, "freed"), done.stderr


# ---- MemoBypass -----------------------------------------------------------------------------------


class Session(MemoBypass):
    pass


def twin_of(cls, module=None):
    """A class unrelated to `cls` with the same full name (or another module)."""
    twin = type(cls.__name__, (), {})
    twin.__module__ = module or cls.__module__
    twin.__qualname__ = cls.__qualname__
    return twin


@pytest.mark.parametrize(
    "other, equal",
    [
        (Session(), True),
        (twin_of(Session)(), True),
        (twin_of(Session, module="elsewhere")(), False),
        ("Session", False),
        (None, False),
    ],
    ids=["same-class", "same-full-name", "other-module", "text", "none"],
)
def test_memo_bypass_equality_and_hash(other, equal):
    bypass = Session()
    assert hash(bypass) == 0
    result = bypass == other
    assert type(result) is bool and result is equal
