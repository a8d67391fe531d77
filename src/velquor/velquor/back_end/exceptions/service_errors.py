"""Stand-ins for the platform's service and sign-in errors that the back end raises or catches."""

from velquor.velquor.exceptions.app_error import AppError


class RateLimitExceededError(AppError):
    """The service's per-minute limit was reached; the statement may be sent again after a wait.

    Deliberately not related to `BaseRateLimitExceededError`: the back-off retries this class
    only, so a daily limit is never retried.
    """


class AuthenticationError(AppError):
    """No usable sign-in is stored."""


class WrongUserError(AppError):
    """The service does not know the user name."""


class InvalidPasswordError(AppError):
    """The service refused the user's API key."""


class QueryWaitTimeoutError(AppError):
    """The service gave up waiting for a free database slot for the statement."""
