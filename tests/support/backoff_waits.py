"""A stand-in for the store gateway's back-off jitter, so that back-off tests wait nothing."""

from __future__ import annotations

import pytest

# More waits than a test expects unless it says otherwise (`most`): a back-off that goes on past them
# would otherwise retry without end, and fails its test at once instead.
MOST_WAITS = 12


class Waits:
    """Records each wait's upper bound and waits nothing. `on_wait[n]`, when given, runs at the n-th
    wait (from 1); a wait past the `most`-th fails the test."""

    def __init__(self):
        self.bounds = []
        self.on_wait = {}
        self.most = MOST_WAITS

    def __call__(self, bound):
        self.bounds.append(bound)
        if len(self.bounds) > self.most:
            pytest.fail(f"the back-off went on past {self.most} waits: {self.bounds}")
        action = self.on_wait.get(len(self.bounds))
        if action is not None:
            action()
        return 0


def install_waits(monkeypatch) -> Waits:
    """Puts a new stand-in in place of the gateway's jitter for the test's duration."""
    from velquor.velquor.back_end import _store_gateway

    recorder = Waits()
    monkeypatch.setattr(_store_gateway, "full_jitter", recorder)
    return recorder
