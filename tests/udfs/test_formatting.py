"""The result formatters on the recording spreadsheet bridge: which formatter a result gets, the table's
geometry from the calling cell, and Excel's screen updating around the work."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pytest

from velquor.velquor.front_end.excel_addin.UDFs.utils import style_output_cells
from velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter import (
    BasicRangeFormatter,
    InvolvedRangeFormatter,
)
from velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter.range_formatter import RangeFormatter

from .conftest import cells, forecast_table, formats

NUMBER_FORMAT = RangeFormatter.DEFAULT_NUMBER_FORMAT
CENTRED = -4108


def test_a_table_at_b2_is_formatted_from_its_value_block(sheet):
    table = forecast_table(rows=3, tickers=("GS",))  # value columns: the time horizon and GS
    style_output_cells(sheet.range("B2"), table)

    header, index, values = cells("B2", "D2"), cells("B3", "B5"), cells("C3", "D5")
    assert formats(sheet, "bold") == dict.fromkeys(header | index, True)
    assert formats(sheet, "horizontal_alignment") == dict.fromkeys(header, CENTRED)
    # The top-left cell belongs to the header: it gets no date format.
    assert formats(sheet, "number_format") == {**dict.fromkeys(index, "yyyy-mm-dd"),
                                               **dict.fromkeys(values, NUMBER_FORMAT)}
    widest_label = len("Time horizon in years") + 2
    assert formats(sheet, "column_width") == {**dict.fromkeys(index, len("Forecasted date") + 2),
                                              **dict.fromkeys(values, widest_label)}
    assert sheet.book.app.screen_updating_history == [False, True]
    assert sheet.cells == {}, "formatting writes no values"


@pytest.mark.parametrize("data", [1.5, np.float64(1.5), 7, 2**70], ids=["float", "float64", "int", "big int"])
def test_a_single_number_is_formatted_in_the_calling_cell_only(sheet, data):
    style_output_cells(sheet.range("C4"), data)
    assert sheet.formats == {"C4": {"number_format": NUMBER_FORMAT}}
    assert sheet.book.app.screen_updating_history == []


@pytest.mark.parametrize("data", [np.float32(1.5), True, "text", [["GS"], ["IBM"]]],
                         ids=["float32", "bool", "text", "rows"])
def test_anything_else_goes_to_the_table_formatter_which_refuses_it(sheet, data):
    with pytest.raises(AttributeError, match="values"):
        style_output_cells(sheet.range("C4"), data)
    assert sheet.formats == {}
    assert sheet.book.app.screen_updating_history == [False, True]


def test_screen_updating_is_turned_on_after_an_error_even_when_it_was_off(sheet):
    sheet.book.app.screen_updating = False
    table = forecast_table()
    table.index.name = None
    with pytest.raises(TypeError):
        style_output_cells(sheet.range("A1"), table)
    assert sheet.book.app.screen_updating_history == [False, False, True]
    # What was formatted before the failure stays formatted; the values block is not reached.
    assert set(formats(sheet, "bold")) == cells("A1", "D1") | cells("A2", "A4")
    assert formats(sheet, "number_format") == dict.fromkeys(cells("A2", "A4"), "yyyy-mm-dd")
    assert formats(sheet, "column_width") == {}


@pytest.mark.parametrize("table, error, values_number_format", [
    (pd.DataFrame({0: [1.0, 2.0]}, index=pd.Index([1, 2], name="day")), TypeError, NUMBER_FORMAT),
    # The stand-in, like Excel, has no range of zero columns.
    (pd.DataFrame(index=pd.Index([1, 2], name="day")), ValueError, None),
], ids=["label without length", "no value columns"])
def test_a_values_block_that_cannot_be_sized(sheet, table, error, values_number_format):
    with pytest.raises(error):
        style_output_cells(sheet.range("A1"), table)
    assert sheet.book.app.screen_updating_history == [False, True]
    assert formats(sheet, "column_width") == {"A2": 5, "A3": 5}
    assert sheet.range("B2:B3").number_format == values_number_format


def test_the_table_formatter_asks_the_bridge_for_each_range_once(sheet):
    formatter = InvolvedRangeFormatter(sheet.range("B2"), forecast_table(rows=4, tickers=("GS",)))
    assert formatter._target_df_shape == (4, 2) and formatter._number_columns == 3
    assert formatter._header_range is formatter._header_range
    assert (formatter._header_range.address, formatter._index_range.address,
            formatter._values_range.address) == ("B2:D2", "B3:B6", "C3:D6")
    assert formatter.HORIZONTAL_ALIGNMENT == CENTRED


@pytest.mark.parametrize("cls, arguments", [(BasicRangeFormatter, ()), (InvolvedRangeFormatter, (None,))])
def test_the_formatters_reach_excel_through_the_base_without_its_constructor(sheet, cls, arguments):
    formatter = cls(sheet.range("A1"), *arguments)
    assert isinstance(formatter, RangeFormatter) and formatter.app is sheet.book.app
    assert vars(formatter) == {"caller": formatter.caller, **({"target_df": None} if arguments else {})}
