"""Stand-in of the platform's data-dump form `DataDumpGUI`.

A concrete data-request form: its button requests the forecast book that the form describes and
dumps every point forecast of it to a new workbook beside the form's workbook (in the add-in's data
folder when the form's workbook has no folder), which is then opened in the same Excel instance.
"""

from __future__ import annotations

import os
from typing import Any, Optional

import velquor
from velquor.velquor.back_end._utils.guarded_cwd import GuardedCwd
from velquor.velquor.front_end.excel_addin.gui.guided_panel import guided_panel as _guided_panel_module
from velquor.velquor.front_end.excel_addin.gui.guided_panel.guided_panel import GuidedPanel

_UNTOUCHED_ISSUE_DAY = "YYYY-MM-DD"


def _issue_day(text: str) -> Optional[str]:
    """An untouched or emptied issue-day entry asks for no particular day."""
    text = text.strip()
    return None if text in ("", _UNTOUCHED_ISSUE_DAY) else text


class DataDumpGUI(GuidedPanel):
    """The form whose button dumps the requested point forecasts to a workbook."""

    TITLE = "Data Dump"
    LABEL_NAMES = ("Target", "Metric", "Ticker", "First issue day", "Last issue day", "Short position",
                   "Confidence level")
    BUTTON_NAME = "Dump"

    @property
    def ticker_widget(self):
        return self.ticker_entry_widget

    @property
    def ticker(self) -> Any:
        """The typed tickers in lower case, or the selected cells' values for a selection keyword."""
        return self._parse_entry_widget_user_input(self.ticker_widget.get())

    @property
    def dump_folder(self) -> str:
        folder = os.path.dirname(self.wb.fullname)
        return folder or _guided_panel_module.VELQUOR_DATA_DIRECTORY_NAME

    def _run(self) -> None:
        book = velquor.get(target=self.target, metric=self.metric, tickers=self.ticker,
                           first_issue_day=_issue_day(self.first_issue_day),
                           last_issue_day=_issue_day(self.last_issue_day),
                           short_position=self.short_position, confidence_level=self.confidence_level)
        with GuardedCwd(self.dump_folder):
            path = book.dump_all_point_forecasts_to_excel()
        self.app.books.open(os.path.join(self.dump_folder, path))
