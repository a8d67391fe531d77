"""Stand-in for the platform's error root: every error the package reports derives from `AppError`."""

from velquor.velquor._component_root import ComponentRoot


class AppError(Exception):
    """Root of the package's errors; keeps the message it is given (a text or None)."""

    # The same dotted-name rendering as the package's public classes.
    _full_name = ComponentRoot.__dict__["_full_name"]
