"""Declared types, read back as type checkers and validators read them: the annotations of classes and
of the public functions, resolved by typing.get_type_hints."""

import datetime
import tkinter
import typing
from typing import Final, Iterable, List, Optional, Union

import pandas as pd
import pytest
import xlwings
from pydantic import PositiveFloat
from pydantic.functional_validators import PlainValidator

from velquor.velquor.back_end._store_gateway import StoreGateway
from velquor.velquor.back_end.forecast_book.fetch_motor._fetch_motor import FetchMotor
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook
from velquor.velquor.back_end.forecast_book.request_reader._request_reader import RequestReader
from velquor.velquor.back_end.forecast_book.request_reader.exceptions import AbsentSymbolsFault
from velquor.velquor.front_end.excel_addin.gui.guided_panel.guided_panel import GuidedPanel
from velquor.velquor.front_end.outlook_table import outlook_table
from velquor.velquor.front_end.roster_symbols import roster_symbols

TEXT_OR_DAY = Optional[Union[str, datetime.date]]
TICKERS = Optional[Union[str, Iterable[str], Iterable[Iterable[str]]]]


def declared_types(obj):
    """The resolved annotations of `obj`, constraints such as PositiveFloat's kept; a validator attached
    to a declared type says how an argument is read, not what type it has, so it is taken off."""
    hints = typing.get_type_hints(obj, include_extras=True)
    for name, hint in hints.items():
        if typing.get_origin(hint) is typing.Annotated and all(
            isinstance(extra, PlainValidator) for extra in hint.__metadata__
        ):
            hints[name] = typing.get_args(hint)[0]
    return hints


@pytest.mark.parametrize(
    "obj, expected",
    [
        (RequestReader, {
            "target": str,
            "metric": Optional[str],
            "tickers": Optional[List[str]],
            "first_issue_day": Optional[datetime.date],
            "last_issue_day": Optional[datetime.date],
            "forecasted_date": Optional[datetime.date],
            "short_position": bool,
            "confidence_level": Optional[float],
            "disregard_inference": bool,
            "max_number_threads": int,
        }),
        (FetchMotor, {
            "db_api": Optional[StoreGateway],
            "target": str,
            "metric": Optional[str],
            "tickers": Optional[List[str]],
            "first_issue_day": Optional[str],
            "last_issue_day": Optional[str],
            "forecasted_date": Optional[str],
            "short_position": str,
            "confidence_level": Optional[PositiveFloat],
            "disregard_inference": bool,
            "max_number_threads": int,
            "issue_days": List[datetime.date],
            "metric_is_mapped_to_real_line": Optional[bool],
            "asset_class": str,
            "exchange_id": int,
            "plan_id": int,
        }),
        (ForecastBook, {
            "_metric_is_mapped_to_real_line": Optional[bool],
            "metric": Optional[str],
            "tickers": List[str],
            "issue_days": List[datetime.date],
            "target": str,
            "short_position": bool,
            "confidence_level": Optional[PositiveFloat],
            "disregard_inference": bool,
        }),
        (GuidedPanel, {
            "GEOMETRY": Final[str],
            "ENTRY_WIDGETS_PADY": Final[int],
            "ENTRY_WIDGETS_IPADY": Final[int],
            "wb": xlwings.Book,
            "metrics_df": pd.DataFrame,
            "first_issue_day_entry_widget": tkinter.Entry,
        }),
        (GuidedPanel.first_issue_day_widget.fget, {"return": tkinter.Entry}),
        (GuidedPanel.last_issue_day_widget.fget, {"return": tkinter.Entry}),
        (AbsentSymbolsFault, {"DEFAULT_MESSAGE": Final[str]}),
        (outlook_table, {
            "target": str,
            "metric": str,
            "tickers": TICKERS,
            "issue_day": TEXT_OR_DAY,
            "forecasted_date": TEXT_OR_DAY,
            "short_position": bool,
            "confidence_level": Optional[PositiveFloat],
            "return": pd.DataFrame,
        }),
        (roster_symbols, {"target": str, "issue_day": TEXT_OR_DAY, "return": List[str]}),
    ],
    ids=lambda value: value.__qualname__ if callable(value) else None,
)
def test_declared_types_read_back(obj, expected):
    hints = declared_types(obj)
    assert {name: hints.get(name) for name in expected} == expected
