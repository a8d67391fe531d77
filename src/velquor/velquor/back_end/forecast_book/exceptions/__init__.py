"""Errors of the forecast books."""

from velquor.velquor.back_end.forecast_book.exceptions.ignored_model_fault import IgnoredModelFault
from velquor.velquor.back_end.forecast_book.exceptions.animation_error import AnimationError

__all__ = ["IgnoredModelFault", "AnimationError"]
