"""Books built from synthetic chunk frames (no service), and the reference computations in plain
pandas that the views are compared with."""

from __future__ import annotations

import datetime as dt
from typing import Dict, List, Optional

import numpy as np
import pandas as pd
import pytest

from velquor.velquor.back_end.api_config import APIConfig
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

DAY_1, DAY_2, DAY_3 = dt.date(2026, 12, 11), dt.date(2026, 12, 14), dt.date(2026, 12, 15)


def chunk(issue_day: dt.date, rows: int, *, start: int = 1, offset: float = 0.0, inference: bool = True,
          skip: tuple = ()) -> pd.DataFrame:
    """A chunk frame as the fetch engine builds it: `rows` forecasted dates after `issue_day`."""
    ahead = [step for step in range(start, start + rows) if step not in skip]
    index = pd.Index([issue_day + dt.timedelta(days=step) for step in ahead], name="Forecasted date")
    columns = {"Time horizon in years": np.array(ahead, dtype="float64") / 252,
               "Point forecast": 0.1 * np.array(ahead, dtype="float64") + offset}
    if inference:
        columns["Full standard error"] = 0.01 * np.array(ahead, dtype="float64")
    return pd.DataFrame(columns, index=index)


def make_book(data: Dict[str, Dict[dt.date, Optional[pd.DataFrame]]], *, tickers: Optional[List[str]] = None,
              issue_days: Optional[List[dt.date]] = None, target: str = "NYSE", metric: Optional[str] = "VTS",
              mapped: Optional[bool] = False, short_position: bool = False, confidence_level: Optional[float] = None,
              disregard_inference: bool = False) -> ForecastBook:
    """A book holding `data` as if a request had filled it."""
    book = ForecastBook.__new__(ForecastBook)
    if issue_days is None:
        issue_days = sorted({day for chunks in (data or {}).values() for day in chunks})
    book.__dict__.update(target=target, metric=metric, tickers=list(tickers if tickers is not None else data),
                         issue_days=issue_days, _metric_is_mapped_to_real_line=mapped, _data=data,
                         short_position=short_position, confidence_level=confidence_level,
                         disregard_inference=disregard_inference)
    return book


@pytest.fixture(autouse=True)
def no_thresholds(monkeypatch):
    """No forecast threshold unless a test sets one."""
    monkeypatch.setattr(APIConfig, "_forecast_thresholds", classmethod(lambda cls: {}))


def reference_restore(values, metric: str, mapped: bool):
    if not mapped:
        return values
    return 100 / (1 + np.exp(-values)) if metric == "GPR" else np.exp(values)


def reference_point_table(chunk_frame: pd.DataFrame, metric: str = "VTS", mapped: bool = False) -> pd.DataFrame:
    table = chunk_frame[["Time horizon in years", "Point forecast"]].copy()
    table["Point forecast"] = reference_restore(table["Point forecast"], metric, mapped)
    return table


def reference_bulk_table(book: ForecastBook, issue_day: dt.date, metric: str = "VTS", mapped: bool = False):
    """The join-one-ticker-at-a-time form, in plain pandas."""
    bulk = pd.DataFrame()
    for ticker in book.tickers:
        frame = book._data[ticker][issue_day]
        if frame is None or len(frame) == 0:
            continue
        table = reference_point_table(frame, metric, mapped).rename(
            columns={"Point forecast": f"{ticker} - Point forecast"})
        bulk = table if bulk.size == 0 else bulk.join(table.drop(columns="Time horizon in years"), how="left")
    return bulk
