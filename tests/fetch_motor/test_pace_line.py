"""The paced work queue: its schedule, the flag that ends the pacing, its items and its end."""

from __future__ import annotations

import re
import threading
import time

import pytest

from velquor.velquor.back_end.forecast_book.fetch_motor._pace_line import PaceLine

EARLY = 0.06  # seconds a paced take may seem early: the clock read of the reference take can itself be late
LATE = 0.2  # seconds a paced take may come late on a busy machine (a late take is no burst)


def on_schedule(measured, expected):
    """Each measured time lies in its expected time's window."""
    measured, expected = list(measured), list(expected)
    return len(measured) == len(expected) and all(e - EARLY <= m <= e + LATE for m, e in zip(measured, expected))


def full_line(rate, items=5):
    line = PaceLine(rate)
    for index in range(items):
        line.put(("item", index))
    return line


def take_concurrently(line, takers):
    """Starts `takers` threads that take one item each; returns (thread name, item, end of take)."""
    taken, lock = [], threading.Lock()

    def take():
        item = line.get()
        with lock:
            taken.append((item, time.monotonic()))

    threads = [threading.Thread(target=take) for _ in range(takers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(10)
    return taken


def logged_seconds(line):
    pattern = re.compile(r"Time elapsed: (\d+\.\d+)")
    return [float(pattern.fullmatch(entry).group(1)) for entry in line.logger]


def test_five_takers_at_rate_four_are_spaced_a_quarter_second_apart():
    line = full_line(4)
    taken = take_concurrently(line, 5)
    start = min(end for _, end in taken)
    offsets = sorted(end - start for _, end in taken)
    assert on_schedule(offsets, [0, 0.25, 0.5, 0.75, 1.0]), offsets
    assert on_schedule(logged_seconds(line), [0, 0.25, 0.5, 0.75, 1.0]), line.logger
    assert all(re.fullmatch(r"Time elapsed: \d+\.\d{1,4}", entry) for entry in line.logger)
    assert sorted(item for item, _ in taken) == [("item", index) for index in range(5)]


def test_the_schedule_starts_at_the_first_take_not_at_construction():
    line = full_line(4, items=3)
    time.sleep(0.3)
    started = time.monotonic()
    line.get()
    line.get()
    assert on_schedule([time.monotonic() - started], [0.25])
    # Counted from construction, the first take would log 0.3 s; a busy machine may delay it a little.
    assert logged_seconds(line)[0] < EARLY


def test_takes_after_an_idle_stretch_pass_until_the_count_catches_up():
    line = full_line(10, items=6)
    line.get()
    time.sleep(0.35)
    started = time.monotonic()
    for _ in range(3):
        line.get()
    caught_up = time.monotonic() - started
    line.get()
    line.get()
    assert caught_up < 0.05
    assert on_schedule([time.monotonic() - started], [0.15])


def test_a_step_of_the_wall_clock_neither_stalls_nor_bursts_the_takes(monkeypatch):
    line = full_line(4, items=3)
    line.get()
    wall_clock = time.time()
    monkeypatch.setattr(time, "time", lambda: wall_clock - 3600)
    started = time.monotonic()
    line.get()
    line.get()
    assert on_schedule([time.monotonic() - started], [0.5])


def test_with_the_flag_raised_takes_are_not_paced():
    line = full_line(1)
    line.get()
    line.raised_NoPlanFault = True
    started = time.monotonic()
    taken = [line.get() for _ in range(4)]
    assert time.monotonic() - started < 0.1
    assert taken == [("item", index) for index in range(1, 5)]
    assert len(line.logger) == 1


def test_a_sleeping_taker_lets_other_threads_run():
    line = full_line(2, items=2)
    line.get()
    counted, stop = [0], threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = counted[0]
        line.get()  # sleeps half a second
        during = counted[0] - before
    finally:
        stop.set()
        counter.join()
    assert during > 10_000


@pytest.mark.parametrize("item", [("operation", "AAA", None), (), None])
def test_items_come_back_as_they_were_put(item):
    line = PaceLine(1000)
    line.put(item)
    assert line.get() is item


@pytest.mark.parametrize("item", [["operation", "AAA"], "text", type("Row", (tuple,), {})(("a",))])
def test_an_item_that_is_not_a_plain_tuple_is_refused_after_leaving_the_queue(item):
    line = PaceLine(1000)
    line.put(item)
    with pytest.raises(TypeError, match=f"Expected tuple, got {type(item).__name__}"):
        line.get()
    assert line.qsize() == 0
    line.join()  # the refused item counts as done


def test_a_rate_of_zero_fails_every_take_without_taking_or_keeping_the_lock():
    line = full_line(0, items=1)
    for _ in range(2):
        with pytest.raises(ZeroDivisionError):
            line.get()
    assert line.qsize() == 1 and line.logger == []
    assert line.lock.acquire(blocking=False)


def test_two_lines_keep_their_own_schedule():
    first, second = full_line(1, items=2), full_line(1, items=2)
    first.get()
    started = time.monotonic()
    second.get()
    assert time.monotonic() - started < 0.1
    assert first.start_time != second.start_time


def sleeping_taker(line):
    """After one take from `line` (paced at 1 a second), a thread whose take sleeps in its pacing step;
    gives the thread and the list its item lands in."""
    line.get()
    line.task_done()
    taken = []
    taker = threading.Thread(target=lambda: taken.append(line.get()))
    taker.start()
    time.sleep(0.1)  # the taker sleeps in its pacing step, a second long
    return taker, taken


def test_releasing_the_takers_wakes_a_sleeping_taker_and_drops_what_is_queued():
    line = full_line(1, items=3)
    taker, taken = sleeping_taker(line)
    released = time.monotonic()
    line._release_takers(1)
    taker.join(5)
    assert time.monotonic() - released < 0.2
    assert taken == [None] and line.qsize() == 0
    assert line.get() is None  # a closed line gets no more work: it never leaves a taker waiting
    line.task_done()
    line.join()


def test_a_take_from_inside_the_pacing_step_fails_instead_of_waiting_for_itself():
    line = PaceLine(1000)

    class ReenteringLog(list):
        def append(self, entry):
            line.get()

    line.logger = ReenteringLog()
    line.put(("item",))
    with pytest.raises(RuntimeError, match="again by the thread that is pacing it"):
        line.get()
    assert line.lock.acquire(blocking=False)


def test_a_taker_waiting_on_an_empty_queue_does_not_hold_the_lock():
    line = PaceLine(1000)
    taken = []
    taker = threading.Thread(target=lambda: taken.append(line.get()))
    taker.start()
    while not line.logger:  # paced and recorded, now waiting for an item
        time.sleep(0.01)
    time.sleep(0.05)
    assert line.lock.acquire(blocking=False)
    line.lock.release()
    line.put(("late",))
    taker.join(5)
    assert taken == [("late",)]


def test_a_taker_woken_by_the_release_gets_its_stop_marker_and_none_of_the_dropped_items():
    # Dropping this many items lets other threads run meanwhile: the sleeping taker must not wake to a
    # line that is closed before its marker is there.
    line = full_line(1, items=200_000)
    taker, taken = sleeping_taker(line)
    line._release_takers(1)
    taker.join(5)
    assert taken == [None]
    line.task_done()  # the taker's marker was put, so its task_done has an item to count
    line.join()
