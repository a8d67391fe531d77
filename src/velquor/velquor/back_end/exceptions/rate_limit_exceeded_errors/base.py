"""Stand-in for the platform's base of the limits that are not waited out."""

from velquor.velquor.exceptions.app_error import AppError


class BaseRateLimitExceededError(AppError):
    """A limit of the service that retrying cannot lift; built from the values the answer carries."""
