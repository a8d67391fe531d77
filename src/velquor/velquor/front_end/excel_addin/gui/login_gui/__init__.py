"""The add-in's sign-in form (`LoginGUI`, a stand-in of the platform's) and its launcher."""

from velquor.velquor.front_end.excel_addin.gui.login_gui.sign_in_form import LoginGUI
from velquor.velquor.front_end.excel_addin.gui.login_gui.open_sign_in_panel import open_sign_in_panel

__all__ = ["LoginGUI", "open_sign_in_panel"]
