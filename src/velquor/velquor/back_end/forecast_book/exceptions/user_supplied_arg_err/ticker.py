"""Stand-in for the platform's error about a ticker that a book does not hold."""

from typing import ClassVar

from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.base import UserSuppliedArgumentError


class UserSuppliedTickerError(UserSuppliedArgumentError):
    """The ticker the user gave is not among the book's tickers."""

    MESSAGE_HEAD: ClassVar[str] = "No match for user supplied ticker"
