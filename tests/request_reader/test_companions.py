"""The stand-ins the request reader relies on: date conversions and sequence functions."""

import datetime

import pytest

from velquor.velquor.back_end._utils.dates_handler import DatesHandler
from velquor.velquor.back_end.forecast_book.request_reader import RequestReader
from velquor.velquor.back_end.forecast_book.request_reader._utils.sequence_parsers import flat_list, remove_duplicates


@pytest.mark.parametrize(
    "value, date",
    [
        (None, None),
        ("2021-01-15", datetime.date(2021, 1, 15)),
        (datetime.date(2021, 1, 15), datetime.date(2021, 1, 15)),
        (datetime.datetime(2021, 1, 15, 23, 59), datetime.date(2021, 1, 15)),
    ],
)
def test_to_date_obj_gives_plain_dates(value, date):
    for handler in (DatesHandler, DatesHandler(), RequestReader.__new__(RequestReader)):
        converted = handler.to_date_obj(value)
        assert converted == date and type(converted) is type(date)


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("2021-1-5", ValueError, "Date '2021-1-5' is not in the form YYYY-MM-DD."),
        ("20210115", ValueError, "Date '20210115' is not in the form YYYY-MM-DD."),
        ("2021-02-30", ValueError, "day is out of range for month"),
        (20210115, TypeError, "Expected a 'YYYY-MM-DD' text or a date, got int"),
    ],
)
def test_to_date_obj_refuses_other_values(value, error, message):
    with pytest.raises(error, match=message):
        DatesHandler.to_date_obj(value)


def test_sql_and_compact_texts():
    day = datetime.date(2021, 1, 5)
    assert DatesHandler.to_sql_date_string(day) == DatesHandler().to_sql_date_string(day) == "2021-01-05"
    assert DatesHandler.to_sql_date_string(datetime.datetime(2021, 1, 5, 12)) == "2021-01-05"
    assert DatesHandler.to_sql_date_string(None) is None
    assert DatesHandler.compressed_date_string(day) == "20210105"


def test_flat_list_takes_texts_whole_and_flattens_one_level():
    assert flat_list(["GS", ("IBM", "MSFT"), ["A, B"]]) == ["GS", "IBM", "MSFT", "A, B"]
    assert type(flat_list(iter(["GS"]))) is list


def test_remove_duplicates_keeps_first_appearances_in_order():
    assert remove_duplicates(["B", "A", "B", "", "A", ""]) == ["B", "A", ""]
