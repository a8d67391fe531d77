"""The public request function `get`: a small stand-in of the platform's own, forwarding to `_get`.

It keeps the statistical inference by default, so that a book fetched through it offers
confidence bands.
"""

from datetime import date
from typing import Optional, Union

from velquor.velquor.back_end._get import _get
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook
from velquor.velquor.back_end.forecast_book.request_reader import ExtendedTickers_type

__all__ = ["get"]


def get(
    *,
    target: str,
    metric: Optional[str] = None,
    tickers: ExtendedTickers_type = None,
    first_issue_day: Optional[Union[str, date]] = None,
    last_issue_day: Optional[Union[str, date]] = None,
    forecasted_date: Optional[Union[str, date]] = None,
    short_position: bool = False,
    confidence_level: Optional[float] = None,
    disregard_inference: bool = False,
    max_number_threads: Optional[int] = None,
) -> ForecastBook:
    """The forecast book of one data request (see `velquor.velquor.back_end._get._get`)."""
    return _get(
        target=target,
        metric=metric,
        tickers=tickers,
        first_issue_day=first_issue_day,
        last_issue_day=last_issue_day,
        forecasted_date=forecasted_date,
        short_position=short_position,
        confidence_level=confidence_level,
        disregard_inference=disregard_inference,
        max_number_threads=max_number_threads,
    )
