"""The add-in's worksheet-function definitions: a small stand-in of the add-in's own module.

Each target takes the calling cell and the call's arguments as one dictionary, as the runner
(`velquor.velquor.front_end.excel_addin.UDFs.worker.Worker`) hands them over. Excel passes an empty
cell as an empty text: it stands for "not given" here.
"""

from typing import Any, Dict, List, Optional

import pandas as pd

from velquor.velquor.front_end.excel_addin.UDFs.utils.docstrings import (
    CONFIDENCE_LEVEL_DOCSTRING,
    EXTENDED_ISSUE_DAY_DOCSTRING,
    FORECASTED_DATE_DOCSTRING,
    SHORT_POSITION_DOCSTRING,
)
from velquor.velquor.front_end.excel_addin.UDFs.utils.render_table_picture import render_table_picture
from velquor.velquor.front_end.outlook_table import outlook_table
from velquor.velquor.front_end.roster_symbols import roster_symbols

__all__ = ["VQ_OUTLOOK_TABLE", "VQ_ROSTER_SYMBOLS", "VQ_OUTLOOK_CHART"]

_REQUEST_KEYWORDS = ("target", "metric", "tickers", "issue_day", "forecasted_date", "short_position",
                     "confidence_level")


def _given(value: Any) -> Any:
    return None if value == "" else value


def _request(kwargs: Dict[str, Any]) -> Dict[str, Any]:
    request = {name: _given(kwargs[name]) for name in _REQUEST_KEYWORDS if name in kwargs}
    if request.get("short_position") is None:
        request.pop("short_position", None)
    return request


# What Excel shows for the arguments that several worksheet functions take.
ARGUMENT_HELP = {
    "issue_day": EXTENDED_ISSUE_DAY_DOCSTRING,
    "forecasted_date": FORECASTED_DATE_DOCSTRING,
    "short_position": SHORT_POSITION_DOCSTRING,
    "confidence_level": CONFIDENCE_LEVEL_DOCSTRING,
}


def VQ_OUTLOOK_TABLE(caller: Any, kwargs: Dict[str, Any]) -> pd.DataFrame:
    """Point forecasts of several tickers on one issue day, as a table at the calling cell."""
    return outlook_table(**_request(kwargs))


def VQ_ROSTER_SYMBOLS(caller: Any, kwargs: Optional[Dict[str, Any]] = None) -> List[List[str]]:
    """Tickers with forecasts for a target on an issue day, one per row."""
    kwargs = kwargs or {}
    tickers = roster_symbols(kwargs.get("target", "US"), _given(kwargs.get("issue_day")))
    # One ticker per row: the listing runs down a column from the calling cell.
    return [[ticker] for ticker in tickers]


def VQ_OUTLOOK_CHART(caller: Any, kwargs: Dict[str, Any]) -> str:
    """Point forecasts of several tickers charted below the calling cell; the cell shows the picture's name."""
    table = outlook_table(**_request(kwargs))
    picture_name = kwargs.get("picture_name") or f"Velquor chart {caller.sheet.name}!{caller.address}"
    render_table_picture(table, caller, picture_name)
    return picture_name
