"""The value restorers and the NaN test of the chart's matrices."""

import math

import numpy as np
import pandas as pd
import pytest

from velquor.velquor.back_end.forecast_book._utils.grid_kit import any_non_nan
from velquor.velquor.back_end.forecast_book._utils.value_restorer import exp, identity, sigmoid

NAN, INF = math.nan, math.inf


def test_sigmoid_maps_the_real_line_onto_percentages_with_one_overflow_warning():
    with pytest.warns(RuntimeWarning, match="overflow") as caught:
        restored = sigmoid(np.array([-INF, -1000.0, 0.0, 1000.0, INF, NAN]))
    assert len(caught) == 1
    np.testing.assert_array_equal(restored, [0.0, 0.0, 50.0, 100.0, 100.0, NAN])
    assert restored.dtype == np.float64


def test_sigmoid_of_opposite_values_adds_up_to_one_hundred():
    assert sigmoid(2.0) == pytest.approx(88.0797, abs=1e-4)
    assert sigmoid(2.0) + sigmoid(-2.0) == pytest.approx(100.0)
    assert type(sigmoid(2.0)) is np.float64


def test_exp_keeps_nan_and_warns_on_overflow():
    np.testing.assert_array_equal(exp(np.array([0.0, 1.0, -INF, NAN])), [1.0, math.e, 0.0, NAN])
    with pytest.warns(RuntimeWarning, match="overflow"):
        assert exp(1000.0) == INF


@pytest.mark.parametrize("restorer, expected", [(sigmoid, [50.0, 100 / (1 + math.exp(-1))]), (exp, [1.0, math.e])])
def test_a_series_stays_a_series_and_the_input_is_untouched(restorer, expected):
    days = pd.to_datetime(["2022-11-14", "2022-11-15"])
    stored = pd.Series([0.0, 1.0], index=days, name="Point forecast")
    restored = restorer(stored)
    assert isinstance(restored, pd.Series) and restored is not stored
    assert restored.name == "Point forecast" and restored.index.equals(days)
    np.testing.assert_allclose(restored.to_numpy(), expected)
    np.testing.assert_array_equal(stored.to_numpy(), [0.0, 1.0])


def test_identity_returns_the_very_object():
    stored = pd.Series([1.0])
    assert identity(stored) is stored


@pytest.mark.parametrize(
    "x, expected",
    [
        (np.array([]), False),
        (np.full((2, 3), NAN), False),
        (np.array([NAN, INF]), True),
        (np.array([[NAN, NAN], [NAN, 0.0]]), True),
        (1.0, True),
        (NAN, False),
    ],
)
def test_any_non_nan(x, expected):
    result = any_non_nan(x)
    assert type(result) is bool and result is expected


@pytest.mark.parametrize(
    "call",
    [lambda: sigmoid(x=1.0), lambda: sigmoid(), lambda: exp(1.0, 2.0), lambda: identity(x=1), lambda: any_non_nan("a")],
    ids=["keyword", "no-argument", "two-arguments", "identity-keyword", "text"],
)
def test_wrong_calls_are_type_errors(call):
    with pytest.raises(TypeError):
        call()
