"""The workbook dump: default names, the workbook read back, and the spreadsheet application's steps
as the recording stand-in of the bridge saw them."""

from __future__ import annotations

import os
import sys

import openpyxl
import pandas as pd
import pytest

from .conftest import DAY_1, DAY_2, DAY_3, chunk, make_book


def dump_book(**changes):
    """Three issue days; nobody has data on the middle one."""
    data = {"AAA": {DAY_1: chunk(DAY_1, 3), DAY_2: None, DAY_3: chunk(DAY_3, 4)},
            "BBB": {DAY_1: chunk(DAY_1, 2, offset=1), DAY_2: None, DAY_3: None}}
    return make_book(data, **changes)


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("changes, issue_days, name", [
    (dict(), [DAY_1], "NYSE_VTS_LONG_20261211.xlsx"),
    (dict(metric="VaR", short_position=True, confidence_level=95.0), [DAY_1], "NYSE_VaR_SHORT_9500_20261211.xlsx"),
    (dict(metric="ES", confidence_level=99.5), [DAY_1, DAY_3], "NYSE_ES_LONG_9950_20261211_20261215.xlsx"),
    (dict(confidence_level=97.5), [DAY_1, DAY_2, DAY_3], "NYSE_VTS_LONG_9750_20261211_20261215.xlsx"),
])
@pytest.mark.parametrize("given", [None, ""])
def test_default_names(in_tmp, changes, issue_days, name, given):
    book = dump_book(issue_days=issue_days, **changes)
    assert book._parse_file_path(given) == os.path.join(str(in_tmp), name)


@pytest.mark.parametrize("given, path", [
    ("out", "out.xlsx"), ("out.xls", "out.xls"), ("out.xlsm", "out.xlsm"), ("out.xlsx.bak", "out.xlsx.bak.xlsx"),
    ("a.xl", "a.xl"), ("book.csv", "book.csv.xlsx"), ("dir.xlsx/out", "dir.xlsx/out.xlsx"),
])
def test_the_extension_rule(given, path):
    assert dump_book()._parse_file_path(given) == path


def test_the_workbook_read_back(in_tmp, xlwings_stand_in):
    book = dump_book()
    path = book.dump_all_point_forecasts_to_excel()
    assert path == str(in_tmp / "NYSE_VTS_LONG_20261211_20261215.xlsx") and os.path.isfile(path)
    workbook = openpyxl.load_workbook(path)
    assert workbook.sheetnames == ["2026-12-11", "2026-12-15"]
    first = workbook["2026-12-11"]
    assert [cell.value for cell in first[1]] == [
        "Forecasted date", "Time horizon in years", "AAA - Point forecast", "BBB - Point forecast"]
    assert first["A2"].value.date() == DAY_1 + pd.Timedelta(days=1)
    for sheet, day in zip(workbook.sheetnames, [DAY_1, DAY_3]):
        written = pd.read_excel(path, sheet_name=sheet, index_col=0)
        expected = book.bulk_point_forecasts_df(day)
        assert list(written.columns) == list(expected.columns)
        assert [stamp.date() for stamp in written.index] == list(expected.index)
        pd.testing.assert_frame_equal(written.reset_index(drop=True), expected.reset_index(drop=True))
    assert xlwings_stand_in.calls == [
        ("App", False), ("activate",), ("Book", path), ("autofit", "2026-12-11", "columns"),
        ("autofit", "2026-12-15", "columns"), ("save", None), ("close",), ("quit",)]
    assert sorted(os.listdir(in_tmp)) == [os.path.basename(path)]


@pytest.mark.parametrize("failing, steps", [
    ("App", ["App"]),
    ("activate", ["App", "activate", "quit"]),
    ("Book", ["App", "activate", "Book", "quit"]),
    ("autofit", ["App", "activate", "Book", "autofit", "quit"]),
    ("save", ["App", "activate", "Book", "autofit", "autofit", "save", "quit"]),
])
def test_a_failing_autofit_still_returns_the_written_workbook(in_tmp, xlwings_stand_in, failing, steps):
    xlwings_stand_in.fail_at(failing)
    path = dump_book().dump_all_point_forecasts_to_excel("out")
    assert path == "out.xlsx" and openpyxl.load_workbook(path).sheetnames == ["2026-12-11", "2026-12-15"]
    assert xlwings_stand_in.steps() == steps


# The abandoned workbook's zip archive complains when it is collected after its file was closed.
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_an_existing_file_is_replaced_and_a_failed_write_keeps_it(in_tmp, xlwings_stand_in, monkeypatch):
    (in_tmp / "out.xlsx").write_bytes(b"old")
    dump_book().dump_all_point_forecasts_to_excel("out.xlsx")
    assert openpyxl.load_workbook(in_tmp / "out.xlsx").sheetnames == ["2026-12-11", "2026-12-15"]

    (in_tmp / "out.xlsx").write_bytes(b"old")

    def failing_write(self, *args, **kwargs):
        raise OSError("disk full")

    monkeypatch.setattr(pd.DataFrame, "to_excel", failing_write)
    with pytest.raises(OSError, match="disk full"):
        dump_book().dump_all_point_forecasts_to_excel("out.xlsx")
    assert (in_tmp / "out.xlsx").read_bytes() == b"old" and os.listdir(in_tmp) == ["out.xlsx"]


def test_a_book_without_any_data_writes_nothing(in_tmp, xlwings_stand_in):
    book = make_book({"AAA": {DAY_1: None, DAY_2: chunk(DAY_2, 0)}})
    with pytest.raises(ValueError, match="nothing to dump"):
        book.dump_all_point_forecasts_to_excel()
    assert os.listdir(in_tmp) == [] and xlwings_stand_in.calls == []


@pytest.mark.parametrize("platform, text", [
    ("linux", "`xlwings` module is not supported on Linux."),
    ("win32", "xlwings"),
])
def test_without_the_bridge_nothing_is_written(in_tmp, monkeypatch, platform, text):
    monkeypatch.setitem(sys.modules, "xlwings", None)
    monkeypatch.setattr(sys, "platform", platform)
    with pytest.raises(ImportError, match=text) as caught:
        dump_book().dump_all_point_forecasts_to_excel()
    assert os.listdir(in_tmp) == []
    if platform == "linux":
        assert str(caught.value) == text and caught.value.__cause__ is None


def test_compressed_issue_days_must_be_texts(in_tmp, xlwings_stand_in, monkeypatch):
    monkeypatch.setattr(type(dump_book()), "compressed_date_string", lambda self, day: None)
    with pytest.raises(TypeError, match="^Expected str, got NoneType$"):
        dump_book().dump_all_point_forecasts_to_excel()
    assert os.listdir(in_tmp) == []


def test_a_missing_folder_is_reported_by_the_path_the_caller_gave(in_tmp, xlwings_stand_in):
    path = str(in_tmp / "missing" / "out.xlsx")
    with pytest.raises(FileNotFoundError) as caught:
        dump_book().dump_all_point_forecasts_to_excel(path)
    assert caught.value.filename == path and caught.value.__suppress_context__
    assert str(caught.value) == f"[Errno 2] No such file or directory: '{path}'"
    assert os.listdir(in_tmp) == [] and xlwings_stand_in.calls == []


def test_a_header_that_begins_with_an_equals_sign_stays_text(in_tmp, xlwings_stand_in):
    ticker = '=HYPERLINK("http://example.invalid","X")'
    book = make_book({ticker: {DAY_1: chunk(DAY_1, 2)}, "AAA": {DAY_1: chunk(DAY_1, 2, offset=1)}})
    path = book.dump_all_point_forecasts_to_excel("out")
    header = openpyxl.load_workbook(path)["2026-12-11"][1]
    assert [(cell.value, cell.data_type) for cell in header] == [
        ("Forecasted date", "s"), ("Time horizon in years", "s"), (f"{ticker} - Point forecast", "s"),
        ("AAA - Point forecast", "s")]
