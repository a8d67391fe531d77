"""Forecast books and what they are built from.

The two book classes are re-exported here but loaded at their first use: they bring in pandas, the
validation library and the store gateway, which importing the request reader or the fetch engine
(both inside this package) should not pay for. The statistics and plotting libraries wait longer
still: the book module loads them with the first confidence band or animation.
"""

from velquor.velquor._lazy_exports import lazy_exports

_BOOK_CLASSES = {
    "ForecastBook": "velquor.velquor.back_end.forecast_book.forecast_book",
    "ForecastBookAmerica": "velquor.velquor.back_end.forecast_book._forecast_book_america",
}

__all__ = list(_BOOK_CLASSES)
__getattr__, __dir__ = lazy_exports(__name__, _BOOK_CLASSES)
