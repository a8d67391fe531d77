"""The forecast-book support modules are compiled extension modules."""

import importlib
import importlib.machinery

import pytest

MODULES = [
    "velquor.velquor.back_end.forecast_book.forecast_book_core",
    "velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.issue_day",
    "velquor.velquor.back_end.forecast_book._utils.value_restorer",
    "velquor.velquor.back_end.forecast_book._utils.grid_kit",
    "velquor.velquor.back_end.forecast_book._utils.decorators",
    "velquor.velquor.back_end.forecast_book._cache.aging_memo",
    "velquor.velquor.back_end.forecast_book._cache.memo_bypass",
    "velquor.velquor.back_end.forecast_book._animation.motion_player",
    "velquor.velquor.back_end.forecast_book._animation.animation",
]


@pytest.mark.parametrize("name", MODULES)
def test_each_module_is_a_compiled_extension(name):
    module = importlib.import_module(name)
    assert isinstance(module.__loader__, importlib.machinery.ExtensionFileLoader)


def test_package_initialisers_reexport_the_public_names():
    from velquor.velquor.back_end.forecast_book._animation import MotionPlayer, animate
    from velquor.velquor.back_end.forecast_book._cache import AgingMemo, MemoBypass
    from velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err import (
        UserSuppliedArgumentError,
        UserSuppliedIssueDayError,
        UserSuppliedTickerError,
    )

    assert issubclass(UserSuppliedIssueDayError, UserSuppliedArgumentError)
    assert issubclass(UserSuppliedTickerError, UserSuppliedArgumentError)
    assert callable(animate) and isinstance(MotionPlayer, type)
    assert isinstance(AgingMemo, type) and isinstance(MemoBypass, type)
