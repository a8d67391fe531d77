"""The folder where the lookup tables' saved copies are kept."""

from velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.pickles.purge_leftovers import THIS_DIRECTORY_NAME

__all__ = ["THIS_DIRECTORY_NAME"]
