"""Errors about a value that a user gave to a forecast book's view."""

from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.base import UserSuppliedArgumentError
from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.ticker import UserSuppliedTickerError
from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.issue_day import UserSuppliedIssueDayError

__all__ = ["UserSuppliedArgumentError", "UserSuppliedTickerError", "UserSuppliedIssueDayError"]
