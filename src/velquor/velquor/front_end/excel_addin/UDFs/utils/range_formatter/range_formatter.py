"""The base of the result formatters: a small stand-in of the add-in's own.

A formatter is built on the worksheet function's calling cell (`caller`, a spreadsheet-bridge
range); subclasses set only their own attributes and never run this class's constructor, so
everything here works from `caller` alone.
"""

from typing import Any

__all__ = ["RangeFormatter"]


class RangeFormatter:
    """Reaches the Excel application of `caller` and gives ranges the package's number format."""

    # Forecasts are small positive numbers: four decimals show their movement from day to day.
    DEFAULT_NUMBER_FORMAT = "0.0000"

    caller: Any

    @property
    def app(self) -> Any:
        """The Excel application that holds the calling cell."""
        return self.caller.sheet.book.app

    def _apply_default_number_format(self, range: Any) -> None:
        """Gives every cell of `range` the package's number format."""
        range.number_format = self.DEFAULT_NUMBER_FORMAT
