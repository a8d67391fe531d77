"""What every window of the add-in shares."""

from velquor.velquor.front_end.excel_addin.gui.utils.style_main_frame import style_main_frame

__all__ = ["style_main_frame"]
