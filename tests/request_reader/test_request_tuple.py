"""The request tuple that a checked request travels on as, and its cached target issue day."""

import datetime
import threading

import pytest

from velquor.velquor.back_end.forecast_book.request_reader import RequestReader
from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq

FULL_REQUEST = dict(
    target="NASDAQ",
    metric="es",
    tickers="msft; aapl",
    first_issue_day="2021-01-14",
    last_issue_day=datetime.date(2021, 1, 14),
    forecasted_date="2021-02-01",
    short_position="yes",
    confidence_level=99.5,
    disregard_inference=True,
    max_number_threads=3,
)


def test_fields_and_their_exact_types(read):
    fields = read(**FULL_REQUEST).parsed_args
    assert fields == ("NASDAQ", "ES", FrozenSeq(["AAPL", "MSFT"]), "2021-01-14", "2021-01-14", "2021-02-01", "TRUE",
                      99.5, True, 3)
    assert [type(field) for field in fields] == [str, str, FrozenSeq, str, str, str, str, float, bool, int]


def test_absent_arguments_give_none(read):
    fields = read(metric=None).parsed_args
    assert fields == ("NYSE", None, None, None, None, None, "FALSE", None, False, 5)


@pytest.mark.parametrize("short_position, field", [("yes", "TRUE"), ("", "FALSE"), (1, "TRUE"), (None, "FALSE")])
def test_short_position_field_follows_the_truth_of_the_stored_object(read, short_position, field):
    assert read(metric="VaR", short_position=short_position).parsed_args[6] == field


def test_every_read_builds_a_new_equal_tuple_usable_as_a_key(read):
    reader = read(**FULL_REQUEST)
    first, second = reader.parsed_args, reader.parsed_args
    assert first == second and first is not second
    assert first[2] == second[2] and first[2] is not second[2]
    assert hash(first) == hash(second) and hash(first[2]) == hash(second[2])
    assert first[2] is not reader.tickers
    cache = {first: "cached"}
    assert cache[second] == "cached"
    # An equal request from another instance finds the same entry.
    assert cache[read(**FULL_REQUEST).parsed_args] == "cached"


def test_tickers_must_be_a_plain_list_or_none(read):
    reader = read(tickers=["GS"])
    reader.tickers = ("GS",)
    with pytest.raises(TypeError, match=r"^Expected list, got tuple$"):
        reader.parsed_args


class CountingReader(RequestReader):
    """Counts how often the target issue day is computed; the first computation can be held open."""

    def __init__(self, hold):
        self.hold = None  # the constructor's own reads are not counted
        super().__init__("NYSE", None, None, "2021-01-13", "2021-01-14", None, False, None, False, 1)
        self.computations = 0
        self.hold = hold

    def __getattribute__(self, name):
        hold = super().__getattribute__("hold")
        if name == "last_issue_day" and hold is not None:
            self.computations += 1
            hold(self)
        return super().__getattribute__(name)


def test_target_issue_day_is_computed_once_when_threads_read_it_first_together():
    readers = []
    results = []

    def read_target_issue_day(reader):
        results.append(reader.target_issue_day)

    def hold_first_computation(reader):
        # While the first computation runs, other threads read too; each must wait for its value.
        if reader.computations == 1:
            readers.extend(threading.Thread(target=read_target_issue_day, args=(reader,)) for _ in range(4))
            for thread in readers:
                thread.start()
            for thread in readers:
                thread.join(0.05)  # they are blocked on the computation; a short wait shows they do not compute

    reader = CountingReader(hold_first_computation)
    first = reader.target_issue_day
    for thread in readers:
        thread.join()
    assert reader.computations == 1
    assert first == datetime.date(2021, 1, 14)
    assert len(results) == 4 and all(result is first for result in results)
    assert vars(reader)["target_issue_day"] is first


def test_a_failed_computation_is_not_kept_and_is_tried_again():
    def fail_once(reader):
        if reader.computations == 1:
            raise RuntimeError("first read fails")

    reader = CountingReader(fail_once)
    with pytest.raises(RuntimeError, match="first read fails"):
        reader.target_issue_day
    assert "target_issue_day" not in vars(reader)
    assert reader.target_issue_day == datetime.date(2021, 1, 14)
    assert reader.computations == 2
