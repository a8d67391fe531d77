"""The chart picture: a line chart of a table placed by name below the calling cell."""

from __future__ import annotations

import matplotlib.pyplot as plt
import pandas as pd
import pytest

from velquor.velquor.front_end.excel_addin.UDFs.utils.render_table_picture import render_table_picture

from tests.support.common import Text, incorrect_type

from .conftest import forecast_table

HORIZON = "Time horizon (in trading days)"


def test_the_chart_is_placed_two_rows_below_the_caller_and_closed(sheet, tmp_path):
    table = forecast_table(rows=10, tickers=("GS", "IBM"))
    before = table.copy()
    figures_before = plt.get_fignums()
    render_table_picture(table, sheet.range("B5"), "forecasts")

    picture, = sheet.pictures
    assert (picture.name, picture.left, picture.top) == ("forecasts", sheet.range("B1").left, sheet.range("A7").top)
    assert picture.png.startswith(b"\x89PNG")
    (tmp_path / "chart.png").write_bytes(picture.png)
    axes, = picture.image.axes
    assert [line.get_label() for line in axes.get_lines()] == ["GS - Point forecast", "IBM - Point forecast"]
    assert list(axes.get_lines()[0].get_xdata()) == list(range(1, 11))
    assert axes.get_xlim() == (1, 10) and axes.get_xlabel() == HORIZON
    assert plt.get_fignums() == figures_before, "the figure is closed once Excel holds the picture"
    pd.testing.assert_frame_equal(table, before)


def test_charting_again_replaces_the_picture_of_that_name(sheet):
    table = forecast_table(rows=4)
    render_table_picture(table, sheet.range("C3"), "chart")
    first = sheet.pictures["chart"].image
    table.iloc[0, 1] = 99.0
    render_table_picture(table, sheet.range("C3"), "chart")
    render_table_picture(table, sheet.range("C3"), "another chart")
    assert sheet.pictures.names == ["chart", "another chart"]
    replaced = sheet.pictures["chart"]
    assert replaced.image is not first and replaced.image.axes[0].get_lines()[0].get_ydata()[0] == 99.0
    assert [call[1:] for call in sheet_calls(sheet)] == [
        ("Sheet1", "chart", True), ("Sheet1", "chart", True), ("Sheet1", "another chart", True)]


def sheet_calls(sheet):
    import xlwings

    return [call for call in xlwings.calls if call[0] == "pictures.add"]


@pytest.mark.parametrize("table, picture_name, error, message", [
    (forecast_table(rows=0), "chart", ValueError, "Cannot chart a table without rows."),
    (forecast_table(), None, TypeError, incorrect_type("picture_name", "str", "NoneType")),
    (forecast_table(), Text("chart"), TypeError, incorrect_type("picture_name", "str", "Text")),
], ids=["no rows", "name None", "name a str subclass"])
def test_refused_before_anything_is_drawn_or_changed(sheet, table, picture_name, error, message):
    before = table.copy()
    figures_before = plt.get_fignums()
    with pytest.raises(error) as refused:
        render_table_picture(table, sheet.range("B2"), picture_name)
    assert str(refused.value) == message
    assert sheet.pictures == [] and plt.get_fignums() == figures_before
    pd.testing.assert_frame_equal(table, before)


def test_a_bridge_failure_still_closes_the_figure(sheet, xlwings_stand_in):
    xlwings_stand_in.fail_at("pictures.add")
    figures_before = plt.get_fignums()
    with pytest.raises(xlwings_stand_in.StandInFailure):
        render_table_picture(forecast_table(), sheet.range("B2"), "chart")
    assert plt.get_fignums() == figures_before
