"""The loading window that plays while a form waits for a data request."""

from velquor.velquor.front_end.excel_addin.gui.gif.manager import Manager as GifManager

__all__ = ["GifManager"]
