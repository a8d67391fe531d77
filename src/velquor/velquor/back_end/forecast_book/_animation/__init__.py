"""The animated forecast chart."""

from velquor.velquor.back_end.forecast_book._animation.motion_player import MotionPlayer
from velquor.velquor.back_end.forecast_book._animation.animation import animate

__all__ = ["MotionPlayer", "animate"]
