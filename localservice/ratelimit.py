"""The service's rate limits: a sliding window and a daily count per account tier.

Counted statements over a limit are answered in band with a one-cell text that
names the client's exception class and its arguments as Python literals.
"""

from __future__ import annotations

import datetime as dt
import threading
import time
from collections import defaultdict, deque
from dataclasses import asdict, dataclass, replace
from typing import Callable, Deque, Dict, Hashable, Optional


@dataclass(frozen=True)
class Limit:
    per_window: Optional[int]  # None: no limit
    window_seconds: float
    per_day: Optional[int]  # None: no limit

    def as_dict(self) -> dict:
        return asdict(self)


DEFAULT_LIMITS: Dict[str, Limit] = {
    "privileged": Limit(None, 60.0, None),
    # Above what the client's own pacing sends (1 a second for the community account, 4 for others).
    "community": Limit(120, 60.0, 20_000),
    "standard": Limit(600, 60.0, 200_000),
}


def window_exceeded_text(limit: Limit) -> str:
    message = f"Limit of {limit.per_window} statements per {limit.window_seconds:g} seconds exceeded."
    return f"RateLimitExceededError({message!r})"


def daily_exceeded_text(limit: Limit) -> str:
    return f"DailyRateLimitExceededError({f'Limit of {limit.per_day} statements per day exceeded.'!r})"


class RateLimiter:
    """Counts accepted statements per key (an account, or the community account and a client address)."""

    def __init__(self, limits: Dict[str, Limit] = DEFAULT_LIMITS,
                 clock: Callable[[], float] = time.monotonic,
                 today: Callable[[], dt.date] = lambda: dt.datetime.now(dt.timezone.utc).date()):
        self._lock = threading.Lock()  # the control interface changes limits from its own thread
        self._defaults = dict(limits)
        self._limits = dict(limits)
        self._clock = clock
        self._today = today
        self._recent: Dict[Hashable, Deque[float]] = defaultdict(deque)
        self._daily: Dict[Hashable, int] = defaultdict(int)

    def admit(self, tier: str, key: Hashable) -> Optional[str]:
        """Counts one statement, or returns the answer that refuses it."""
        with self._lock:
            limit = self._limits[tier]
            now, day_key = self._clock(), (key, self._today())
            recent = self._recent[key]
            while recent and recent[0] <= now - limit.window_seconds:
                recent.popleft()
            if limit.per_day is not None and self._daily[day_key] >= limit.per_day:
                return daily_exceeded_text(limit)
            if limit.per_window is not None and len(recent) >= limit.per_window:
                return window_exceeded_text(limit)
            recent.append(now)
            self._daily[day_key] += 1
            return None

    def set_limit(self, tier: str, **changes) -> Limit:
        with self._lock:
            self._limits[tier] = replace(self._limits[tier], **changes)
            return self._limits[tier]

    def limits(self) -> Dict[str, Limit]:
        with self._lock:
            return dict(self._limits)

    def reset(self) -> None:
        with self._lock:
            self._limits = dict(self._defaults)
            self._recent.clear()
            self._daily.clear()
