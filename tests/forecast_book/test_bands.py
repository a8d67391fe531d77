"""Confidence bands: normal quantiles of the level times the standard errors, restored."""

from __future__ import annotations

import numpy as np
import pandas as pd
import pydantic
import pytest
from scipy.stats import norm

from velquor.velquor.back_end.forecast_book.exceptions import IgnoredModelFault

from .conftest import DAY_1, DAY_2, chunk, make_book, reference_restore

IGNORED_MODEL_TEXT = ("\n                Statistical inference was disregarded."
                      "\n                Please call the `get` function with the boolean"
                      "\n                argument `disregard_inference` set to `False`.\n            ")


@pytest.mark.parametrize("metric, mapped", [("VTS", False), ("STD", True), ("GPR", True)])
@pytest.mark.parametrize("level, label", [(90.0, "90"), (95.0, "95"), (97.5, "97.5"), (99.0, "99")])
def test_bands_against_scipy(metric, mapped, level, label):
    frame = chunk(DAY_1, 5)
    book = make_book({"AAA": {DAY_1: frame}}, metric=metric, mapped=mapped)
    bands = book.confidence_bands_df(inference_confidence_level=level)
    margin = norm.ppf(0.5 + level / 200) * frame["Full standard error"]
    expected = pd.DataFrame({
        "Time horizon in years": frame["Time horizon in years"],
        f"Lower {label}% confidence band": reference_restore(frame["Point forecast"] - margin, metric, mapped),
        f"Upper {label}% confidence band": reference_restore(frame["Point forecast"] + margin, metric, mapped),
    })
    pd.testing.assert_frame_equal(bands, expected, rtol=1e-12)


def test_the_default_level_is_95_and_the_bands_are_copies():
    frame = chunk(DAY_1, 3)
    cached = frame.copy()
    book = make_book({"AAA": {DAY_1: frame}})
    bands = book.confidence_bands_df()
    assert list(bands.columns) == ["Time horizon in years", "Lower 95% confidence band", "Upper 95% confidence band"]
    np.testing.assert_allclose(bands.iloc[:, 2] - frame["Point forecast"], 1.959963984540054 * frame.iloc[:, 2])
    bands.iloc[:, :] = 0.0
    pd.testing.assert_frame_equal(frame, cached)


def test_a_zero_standard_error_gives_the_restored_point_forecast_twice():
    frame = chunk(DAY_1, 2)
    frame["Full standard error"] = 0.0
    book = make_book({"AAA": {DAY_1: frame}}, metric="STD", mapped=True)
    bands = book.confidence_bands_df()
    np.testing.assert_allclose(bands.iloc[:, 1], book.point_forecasts_df()["Point forecast"])
    np.testing.assert_allclose(bands.iloc[:, 2], book.point_forecasts_df()["Point forecast"])


def test_a_failed_chunk_gives_an_empty_table():
    book = make_book({"AAA": {DAY_1: chunk(DAY_1, 2), DAY_2: None}})
    assert book.confidence_bands_df("AAA", DAY_2).shape == (0, 0)


def test_a_book_without_inference_refuses_whatever_the_arguments():
    book = make_book({"AAA": {DAY_1: chunk(DAY_1, 2, inference=False)}}, disregard_inference=True)
    with pytest.raises(IgnoredModelFault) as caught:
        book.confidence_bands_df("NOT-HELD", "2026-01-02")
    assert str(caught.value) == IGNORED_MODEL_TEXT and len(IGNORED_MODEL_TEXT) == 195


def test_ignored_model_fault_takes_its_message_by_name():
    assert IgnoredModelFault(message=IGNORED_MODEL_TEXT).args == (IGNORED_MODEL_TEXT,)


@pytest.mark.parametrize("level, error, text", [
    (100.0, ValueError, "Argument `confidence_level` must be strictly positive and strictly smaller than 100."),
    (250, ValueError, "Argument `confidence_level` must be strictly positive and strictly smaller than 100."),
    (0, pydantic.ValidationError, "greater than 0"),
    (-5.0, pydantic.ValidationError, "greater than 0"),
])
def test_levels_out_of_range(level, error, text):
    book = make_book({"AAA": {DAY_1: chunk(DAY_1, 2)}})
    with pytest.raises(error, match=text.replace("(", r"\(")):
        book.confidence_bands_df(inference_confidence_level=level)
