"""Option-menu choices from one column of a lookup table."""

import math
from decimal import Decimal

import pandas as pd
import pytest

from velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.column_picker import (
    _parse_element,
    _sort,
    dropdown_list,
    parse_df_column,
)


def column(*values):
    """A table column as the service's tables hold them: values of type object."""
    return pd.Series(values, dtype=object)


@pytest.mark.parametrize(
    "values, choices, texts",
    [
        ((Decimal("95"), None, Decimal("99"), Decimal("95.00")), [None, Decimal("95"), Decimal("99")], ["N/A", "95.0", "99.0"]),
        ((95.0, None, 99.5, None, None), [None, 95.0, 99.5], ["N/A", "95.0", "99.5"]),
        ((None, None), [None], ["N/A"]),
        ((), [], []),
        ((Decimal("97.50"), 1e16, 0.00001), [0.00001, Decimal("97.50"), 1e16], ["1e-05", "97.5", "1e+16"]),
    ],
)
def test_numbers_are_distinct_ascending_with_one_missing_value_first(values, choices, texts):
    assert parse_df_column(column(*values)) == choices
    assert dropdown_list(column(*values)) == texts


def test_texts_sort_by_code_point_and_get_no_missing_value():
    assert parse_df_column(column("NYSE", "NASDAQ", "NYSE")) == ["NASDAQ", "NYSE"]
    assert parse_df_column(column("b", "B", "a")) == ["B", "a", "b"]


def test_nan_is_an_ordinary_value_not_a_missing_one():
    choices = parse_df_column(column(float("nan"), None, 95.0, float("nan")))
    assert choices[0] is None and len(choices) == 3
    assert sum(isinstance(value, float) and math.isnan(value) for value in choices) == 1
    assert dropdown_list(column(float("nan"), None)) == ["N/A", "nan"]


def test_a_plain_list_column_works_like_a_table_column():
    assert parse_df_column([3, None, 1]) == [None, 1, 3]


@pytest.mark.parametrize(
    "values, function, error",
    [
        (("NYSE", 95.0), parse_df_column, TypeError),
        (("NYSE", 95.0), dropdown_list, TypeError),
        (("abc",), dropdown_list, ValueError),
    ],
)
def test_values_that_do_not_sort_or_convert_fail(values, function, error):
    with pytest.raises(error):
        function(column(*values))


def test_sort_works_in_place_and_swallows_only_the_removal_error():
    class Grumpy:
        """Compares with nothing: both the removal and the sort stumble on it."""

        def __eq__(self, other):
            raise RuntimeError("no comparison")

        __hash__ = object.__hash__

    values = [2, None, 1]
    assert _sort(values) is None and values == [None, 1, 2]
    # The removal's RuntimeError is swallowed; the sort's TypeError is not.
    with pytest.raises(TypeError):
        _sort([Grumpy(), 1])
    with pytest.raises(TypeError, match="Argument 'my_list' has incorrect type"):
        _sort((2, 1))


@pytest.mark.parametrize(
    "function, keyword",
    [(parse_df_column, "my_df_column"), (dropdown_list, "my_df_column"), (_sort, "my_list"), (_parse_element, "element")],
)
def test_each_function_takes_its_argument_by_position_only(function, keyword):
    with pytest.raises(TypeError):
        function(**{keyword: [1]})


def test_element_texts():
    assert [_parse_element(value) for value in (None, 95, Decimal("99.50"), "97.5", True)] == [
        "N/A", "95.0", "99.5", "97.5", "1.0"]
