"""Stand-in for the platform's date conversions `DatesHandler`.

Classes that derive from it never run its constructor, so every conversion is a static method
that works on the class and on any instance alike.
"""

import datetime
import re
from typing import Optional, Union

DateLike_type = Union[str, datetime.date, None]

_ISO_DATE = re.compile(r"\d{4}-\d{2}-\d{2}")


class DatesHandler:
    """Conversions between "YYYY-MM-DD" texts, dates, SQL date texts and compact date texts."""

    @staticmethod
    def to_date_obj(value: DateLike_type) -> Optional[datetime.date]:
        """A plain date from a "YYYY-MM-DD" text or a date (a datetime loses its time); None for None."""
        if value is None:
            return None
        if isinstance(value, datetime.date):
            return datetime.date(value.year, value.month, value.day)
        if isinstance(value, str):
            if _ISO_DATE.fullmatch(value) is None:
                raise ValueError(f"Date '{value}' is not in the form YYYY-MM-DD.")
            return datetime.date.fromisoformat(value)
        raise TypeError(f"Expected a 'YYYY-MM-DD' text or a date, got {type(value).__name__}")

    @staticmethod
    def to_sql_date_string(date: Optional[datetime.date]) -> Optional[str]:
        """The date as the SQL date text "YYYY-MM-DD"; None for None."""
        if date is None:
            return None
        return DatesHandler._plain_date(date).isoformat()

    @staticmethod
    def compressed_date_string(date: datetime.date) -> str:
        """The date as "YYYYMMDD", fit for a file name."""
        return DatesHandler._plain_date(date).strftime("%Y%m%d")

    @staticmethod
    def _plain_date(date: datetime.date) -> datetime.date:
        if not isinstance(date, datetime.date):
            raise TypeError(f"Expected a date, got {type(date).__name__}")
        return datetime.date(date.year, date.month, date.day)


__all__ = ["DatesHandler"]
