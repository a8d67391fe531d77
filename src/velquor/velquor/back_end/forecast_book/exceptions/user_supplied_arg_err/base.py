"""Stand-in for the platform's base of the errors about a value a user gave to a view.

A subclass names the kind of value in `MESSAGE_HEAD`; the error is built from the offending
value alone, which it keeps as `value`.
"""

from typing import Any, ClassVar

from velquor.velquor.exceptions.app_error import AppError


class UserSuppliedArgumentError(AppError):
    """A value the user gave matches nothing the view can show."""

    MESSAGE_HEAD: ClassVar[str] = "No match for user supplied argument"

    def __init__(self, value: Any) -> None:
        self.value = value
        super().__init__(f"{self.MESSAGE_HEAD}: '{value}'.")

    def __reduce__(self):
        # Rebuilt from the value, as it was built: from the message, it would be wrapped twice.
        return type(self), (self.value,), self.__dict__
