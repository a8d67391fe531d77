"""The package initialisers of the forecast-book support."""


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
