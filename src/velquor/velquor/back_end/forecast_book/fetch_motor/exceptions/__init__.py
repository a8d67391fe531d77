"""The errors of the fetch engine."""

from velquor.velquor.back_end.forecast_book.fetch_motor.exceptions.absent_issue_days_fault import MissingIssueDaysFault
from velquor.velquor.back_end.forecast_book.fetch_motor.exceptions.absent_values_fault import AbsentValuesFault

__all__ = ["MissingIssueDaysFault", "AbsentValuesFault"]
