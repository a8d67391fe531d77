"""The worksheet functions end to end: the runner calls the add-in's targets, which request real data
from the local service, and the results land, formatted or charted, on the stand-in's worksheet."""

from __future__ import annotations

import pytest

from tests.public.conftest import data, service  # noqa: F401  (the public functions' service fixtures)

from .conftest import cells, formats, udfs_module

pytestmark = pytest.mark.service

MESSAGE = "Requesting Velquor data..."


def run(name, caller, **kwargs):
    return udfs_module("worker").Worker(name, caller, target_function_kwargs=kwargs)


def test_an_empty_request_shows_the_services_answer_in_the_cell(service, data, sheet):
    halted, halt_day = data["halts"][0]["ticker"], data["halts"][0]["issue_day"]
    done = run("VQ_OUTLOOK_TABLE", sheet.range("B2"), target="NYSE", metric="VTS", tickers=halted, issue_day=halt_day,
               forecasted_date="", short_position="", confidence_level="")
    assert done.data == "AbsentValuesFault: Cannot find data matching the request."
    assert sheet.book.app.status_bar_history == [MESSAGE, False]
    assert sheet.formats == {} and sheet.book.app.screen_updating_history == []


def test_a_table_of_forecasts_is_formatted_where_it_lands(service, data, sheet):
    tickers = data["nyse_only"][:2]
    done = run("VQ_OUTLOOK_TABLE", sheet.range("C3"), target="NYSE", metric="VTS", tickers=",".join(tickers),
               issue_day="")
    assert list(done.data.columns) == ["Time horizon in years"] + [f"{t} - Point forecast" for t in sorted(tickers)]
    last_row = 3 + len(done.data)
    assert set(formats(sheet, "horizontal_alignment")) == cells("C3", "F3")
    assert formats(sheet, "number_format") == {**dict.fromkeys(cells("C4", f"C{last_row}"), "yyyy-mm-dd"),
                                               **dict.fromkeys(cells("D4", f"F{last_row}"), "0.0000")}
    assert sheet.book.app.status_bar_history == [MESSAGE, False]


def test_tickers_from_a_two_column_range_make_one_table(service, data, sheet):
    a, b, c = data["nyse_only"][:3]
    # Excel hands a range of two columns over as its rows; a blank-free range holds texts only.
    done = run("VQ_OUTLOOK_TABLE", sheet.range("B2"), target="NYSE", metric="VTS", tickers=[[a, b], [c, a]],
               issue_day="")
    assert list(done.data.columns) == ["Time horizon in years"] + [f"{t} - Point forecast" for t in sorted([a, b, c])]
    assert set(formats(sheet, "horizontal_alignment")) == cells("B2", "F2")
    assert sheet.book.app.status_bar_history == [MESSAGE, False]


def test_a_listing_runs_down_a_column_unformatted(service, data, sheet):
    done = run("VQ_ROSTER_SYMBOLS", sheet.range("A1"), target="NYSE", issue_day="")
    assert done.data == [[ticker] for ticker in data["tickers"]["NYSE"]]
    assert sheet.formats == {}


def test_a_chart_of_forecasts_under_the_calling_cell(service, data, sheet, tmp_path):
    tickers = data["nasdaq_only"][:3]
    done = run("VQ_OUTLOOK_CHART", sheet.range("B2"), target="NASDAQ", metric="VTS", tickers=tickers,
               picture_name="NASDAQ chart")
    assert done.data == "NASDAQ chart"
    picture = sheet.pictures["NASDAQ chart"]
    assert (picture.left, picture.top) == (sheet.range("B4").left, sheet.range("B4").top)
    (tmp_path / "nasdaq-chart.png").write_bytes(picture.png)
    axes, = picture.image.axes
    assert [line.get_label() for line in axes.get_lines()] == [f"{t} - Point forecast" for t in sorted(tickers)]
    assert axes.get_xlim() == (1, len(axes.get_lines()[0].get_xdata()))
    assert sheet.formats == {}, "the cell shows the picture's name as written"
