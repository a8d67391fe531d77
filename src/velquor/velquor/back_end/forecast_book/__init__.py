"""Forecast books and what they are built from.

The two book classes are re-exported here but loaded at their first use: they bring in the
statistics and plotting libraries, which importing the request reader or the fetch engine (both
inside this package) should not pay for.
"""

from importlib import import_module

_BOOK_CLASSES = {
    "ForecastBook": "velquor.velquor.back_end.forecast_book.forecast_book",
    "ForecastBookAmerica": "velquor.velquor.back_end.forecast_book._forecast_book_america",
}

__all__ = list(_BOOK_CLASSES)


def __getattr__(name: str):
    module = _BOOK_CLASSES.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    book_class = getattr(import_module(module), name)
    globals()[name] = book_class
    return book_class


def __dir__():
    return sorted({*globals(), *_BOOK_CLASSES})
