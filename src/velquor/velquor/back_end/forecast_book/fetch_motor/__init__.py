"""The fetch engine: one data request's lookups, paced chunk fetch and chunk frames."""

from velquor.velquor.back_end.forecast_book.fetch_motor._fetch_motor import FetchMotor

__all__ = ["FetchMotor"]
