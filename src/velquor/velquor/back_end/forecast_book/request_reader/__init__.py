"""Reading the arguments of a data request."""

from velquor.velquor.back_end.forecast_book.request_reader._request_reader import ExtendedTickers_type, RequestReader

__all__ = ["ExtendedTickers_type", "RequestReader"]
