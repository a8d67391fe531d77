"""Fixtures of the worksheet-function tests: a worksheet of the recording spreadsheet bridge, tables as
the worksheet functions return them, and the runner's module with targets of the test's own."""

from __future__ import annotations

import datetime as dt
import importlib

import matplotlib
import pandas as pd
import pytest

matplotlib.use("Agg")

UDFS = "velquor.velquor.front_end.excel_addin.UDFs"


def udfs_module(name: str):
    """A module of the worksheet-function package by its dotted tail (`import a.b as m` would give the
    package's re-exported function where a module and its function share a name)."""
    return importlib.import_module(f"{UDFS}.{name}")


@pytest.fixture
def sheet(xlwings_stand_in):
    """The first sheet of a new workbook in a new Excel instance of the stand-in."""
    return xlwings_stand_in.App().books.add().sheets[0]


def forecast_table(rows: int = 3, tickers=("GS", "IBM"), index_name: str = "Forecasted date") -> pd.DataFrame:
    """A table as `outlook_table` returns it."""
    days = [dt.date(2026, 12, 16) + dt.timedelta(days=i) for i in range(rows)]
    columns = {"Time horizon in years": [(i + 1) / 252 for i in range(rows)]}
    for n, ticker in enumerate(tickers):
        columns[f"{ticker} - Point forecast"] = [20.0 + n + i / 10 for i in range(rows)]
    return pd.DataFrame(columns, index=pd.Index(days, name=index_name))


def formats(sheet, key: str) -> dict:
    """Cell address -> the value of one kind of format, for every cell that has it."""
    return {address: kinds[key] for address, kinds in sheet.formats.items() if key in kinds}


def cells(first: str, last: str):
    """The addresses of a block, e.g. cells("B3", "C4") -> {"B3", "C3", "B4", "C4"}."""
    columns = range(ord(first[0]), ord(last[0]) + 1)
    rows = range(int(first[1:]), int(last[1:]) + 1)
    return {f"{chr(c)}{r}" for c in columns for r in rows}
