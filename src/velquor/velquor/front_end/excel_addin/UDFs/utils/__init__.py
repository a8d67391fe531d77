"""What the worksheet functions share: result formatting, the chart picture and the help texts."""

from velquor.velquor.front_end.excel_addin.UDFs.utils.style_output_cells import style_output_cells

__all__ = ["style_output_cells"]
