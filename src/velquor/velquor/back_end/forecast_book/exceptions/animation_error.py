"""Stand-in for the platform's error about a ticker that has nothing to animate."""

from velquor.velquor.exceptions.app_error import AppError


class AnimationError(AppError):
    """The ticker has no forecast row on any issue day of the book."""
