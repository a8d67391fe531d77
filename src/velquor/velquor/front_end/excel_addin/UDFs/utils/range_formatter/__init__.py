"""The formatters of a worksheet function's result cells: one cell, or a table laid out from it."""

from velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter.basic import BasicRangeFormatter
from velquor.velquor.front_end.excel_addin.UDFs.utils.range_formatter.involved import InvolvedRangeFormatter

__all__ = ["BasicRangeFormatter", "InvolvedRangeFormatter"]
