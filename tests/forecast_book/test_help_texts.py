"""The help texts of the public views, compared as whole texts."""

import pytest

from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

POINT_FORECASTS = """Returns a cached data chunk parsed as a `pandas.core.frame.DataFrame`.

Parameters
----------
ticker : str, optional
    The ticker whose point forecasts are returned; defaults to the first ticker of the book.
issue_day : str or datetime.date, optional
    The issue day of the forecasts, a date or a 'YYYY-MM-DD' text; defaults to the latest issue day
    of the book.
"""

BULK_POINT_FORECASTS = """Returns a cached data chunk parsed as a `pandas.core.frame.DataFrame`.

The point forecasts of every ticker with data stand side by side, one column per ticker.

Parameters
----------
issue_day : str or datetime.date, optional
    The issue day of the forecasts, a date or a 'YYYY-MM-DD' text; defaults to the latest issue day
    of the book.
"""

CONFIDENCE_BANDS = """Returns a `pandas.core.frame.DataFrame` instance holding confidence bands.

Parameters
----------
ticker : str, optional
    The ticker whose bands are returned; defaults to the first ticker of the book.
issue_day : str or datetime.date, optional
    The issue day of the forecasts, a date or a 'YYYY-MM-DD' text; defaults to the latest issue day
    of the book.
inference_confidence_level : float, optional
    The confidence level of the bands, expressed in percentage points (95.0 means 95%); defaults
    to 95.0. It is not the `confidence_level` request argument of the risk-plan metrics 'VaR' and
    'ES'.

Raises
------
velquor.velquor.back_end.forecast_book.exceptions.ignored_model_fault.IgnoredModelFault
    When the book was requested with `disregard_inference` set to `True`.
"""

DUMP = """Dumps all cached point forecasts to a new Excel workbook.

The workbook has one worksheet for each issue day, with tickers laid out column-wise and
forecasted dates row-wise.

Parameters
----------
file_path : str, optional
    The path of the new workbook; defaults to a name made from the request, in the current working
    directory. The file extension defaults to '.xlsx'.

Returns
-------
str
    The generated Excel file path.
"""

ANIMATE = """Generates an animation from the data for a specific ticker.

Parameters
----------
ticker : str, optional
    The ticker to animate; defaults to the first ticker of the book.
inference_confidence_level : float, optional
    The confidence level of the bands, expressed in percentage points (95.0 means 95%); defaults
    to 95.0. It is not the `confidence_level` request argument of the risk-plan metrics 'VaR' and
    'ES'.
interval : int, optional
    Denotes the delay between frames in milliseconds. Defaults to 200.
repeat_delay : int, default 2000
    The delay in milliseconds between consecutive animation runs, if `repeat` is True.
repeat : bool, default True
    Whether the animation starts again after its last frame.
blit : bool, optional
    Controls whether blitting is used to optimize drawing. Defaults to True on Jupyter and False
    otherwise.
"""


@pytest.mark.parametrize("view, text", [
    (ForecastBook.point_forecasts_df, POINT_FORECASTS),
    (ForecastBook.bulk_point_forecasts_df, BULK_POINT_FORECASTS),
    (ForecastBook.confidence_bands_df, CONFIDENCE_BANDS),
    (ForecastBook.dump_all_point_forecasts_to_excel, DUMP),
    (ForecastBook.animate, ANIMATE),
])
def test_help_texts(view, text):
    assert view.__doc__ == text
    assert view.__name__ == view.__qualname__.split(".")[-1] and view.__qualname__.startswith("ForecastBook.")
