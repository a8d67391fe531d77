"""The animation view: the matrices and texts handed to the player, and real frames drawn with Agg."""

from __future__ import annotations

import builtins

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pydantic  # noqa: E402
import pytest  # noqa: E402

from velquor.velquor.back_end.forecast_book import forecast_book  # noqa: E402
from velquor.velquor.back_end.forecast_book.exceptions import AnimationError  # noqa: E402
from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err import UserSuppliedTickerError  # noqa: E402
from tests.forecast_book_support.test_animation import PngFrames  # noqa: E402

from .conftest import DAY_1, DAY_2, DAY_3, chunk, make_book  # noqa: E402


@pytest.fixture
def player(monkeypatch):
    """Records the arguments the view hands to the animation player."""
    calls = []
    monkeypatch.setattr(forecast_book, "_effectively_animate", lambda *args: calls.append(args) or "animation")
    return calls


def three_day_book(**changes):
    """IBM has 5, 3 and no forecast rows on the three issue days."""
    inference = not changes.get("disregard_inference", False)
    data = {"IBM": {DAY_1: chunk(DAY_1, 5, inference=inference), DAY_2: chunk(DAY_2, 3, inference=inference),
                    DAY_3: None},
            "GS": {DAY_1: None, DAY_2: None, DAY_3: None}}
    return make_book(data, **changes)


def test_the_matrices_hold_one_row_per_issue_day(player):
    book = three_day_book()
    assert book.animate() == "animation"
    (level, interval, delay, repeat, blit, title, ylabel, days, point, upper, lower), = player
    assert (level, interval, delay, repeat, blit, title, ylabel) == ("95", 200, 2000, True, False, "NYSE:IBM", "VTS")
    assert days is book.issue_days and point.shape == upper.shape == lower.shape == (3, 5)
    np.testing.assert_array_equal(point[0], book.point_forecasts_df("IBM", DAY_1)["Point forecast"])
    np.testing.assert_array_equal(point[1, :3], book.point_forecasts_df("IBM", DAY_2)["Point forecast"])
    assert np.isnan(point[1, 3:]).all() and np.isnan(point[2]).all()
    bands = book.confidence_bands_df("IBM", DAY_1)
    np.testing.assert_array_equal(lower[0], bands.iloc[:, 1])
    np.testing.assert_array_equal(upper[0], bands.iloc[:, 2])
    assert np.isnan(upper[1, 3:]).all() and np.isnan(lower[2]).all()


def test_bands_are_blank_when_inference_was_disregarded(player):
    three_day_book(disregard_inference=True).animate(inference_confidence_level=99)
    args, = player
    assert args[0] == "99" and not np.isnan(args[8][0]).any()
    assert np.isnan(args[9]).all() and np.isnan(args[10]).all()


@pytest.mark.parametrize("changes, level, ylabel, level_text", [
    (dict(metric="VaR", short_position=True, confidence_level=95.0), 99.0, r"Short position $VaR_{95\%}$", "99"),
    (dict(metric="ES", short_position=False, confidence_level=99.5), None, r"Long position $ES_{99.5\%}$", "95"),
    (dict(metric="VTS"), 97.5, "VTS", "97.5"),
])
def test_label_and_level_texts(player, changes, level, ylabel, level_text):
    three_day_book(**changes).animate(" ibm ", inference_confidence_level=level, interval=50, repeat=False)
    args, = player
    assert args[:7] == (level_text, 50, 2000, False, False, "NYSE:IBM", ylabel)


@pytest.mark.parametrize("shell, explicit, expected", [
    (None, None, False),
    ("TerminalInteractiveShell", None, False),
    ("ZMQInteractiveShell", None, True),
    ("ZMQInteractiveShell", False, False),
    (None, True, True),
])
def test_blitting_follows_the_shell(monkeypatch, player, shell, explicit, expected):
    if shell is not None:
        shell_object = type(shell, (), {})()
        monkeypatch.setattr(builtins, "get_ipython", lambda: shell_object, raising=False)
    three_day_book().animate(blit=explicit)
    assert player[0][4] is expected


@pytest.mark.parametrize("call, error", [
    (lambda book: book.animate("GS"), AnimationError),
    (lambda book: book.animate("XYZ"), UserSuppliedTickerError),
    (lambda book: book.animate(inference_confidence_level=100.0), ValueError),
    (lambda book: book.animate(inference_confidence_level=0), pydantic.ValidationError),
    (lambda book: book.animate(interval=0), pydantic.ValidationError),
    (lambda book: book.animate(repeat_delay=-1), pydantic.ValidationError),
    (lambda book: book.animate("IBM", 95.0), pydantic.ValidationError),
])
def test_refused_requests_reach_no_player(player, call, error):
    with pytest.raises(error):
        call(three_day_book())
    assert player == []


def test_frames_are_drawn(tmp_path, monkeypatch):
    monkeypatch.setattr(plt, "show", lambda *args, **kwargs: None)
    book = three_day_book(metric="VaR", short_position=True, confidence_level=95.0)
    animation = book.animate(inference_confidence_level=90.0)
    writer = PngFrames(tmp_path)
    animation.save(str(tmp_path / "chart.png"), writer=writer)
    assert writer.texts == [f"Issue day @ {day}" for day in book.issue_days]
    assert all(path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" for path in writer.paths)
    axes = plt.gcf().axes[0]
    assert axes.get_title() == "NYSE:IBM" and axes.get_ylabel() == r"Short position $VaR_{95\%}$"
    plt.close("all")
