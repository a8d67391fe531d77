"""Stand-in for the platform's sign-in form `LoginGUI`: a small Tk window for a user name and an API key.

The launchers rely on: `LoginGUI(wb, user_name, api_key)`, use as a context manager, `main_loop()`
returning when the window is closed, and, after "Sign in", `APIConfig._client_provided_credentials()`
being true. The credentials are kept in the settings for the rest of the process; the API key is
typed into a masked entry and is never shown or put into a message.
"""

from __future__ import annotations

import tkinter
from typing import Any, Optional

from velquor.velquor.back_end.api_config import APIConfig


class LoginGUI:
    """The sign-in window on a workbook, pre-filled with the given credentials."""

    TITLE = "Sign In"
    MISSING_INPUT_MESSAGE = "Please enter a user name and an API key."

    def __init__(self, wb: Any, user_name: Optional[str], api_key: Optional[str]) -> None:
        self.wb = wb
        self._initial_user_name = user_name or ""
        self._initial_api_key = api_key or ""
        self.signed_in = False
        self.root_window: Optional[tkinter.Tk] = None

    def __enter__(self) -> "LoginGUI":
        self.root_window = tkinter.Tk()
        self.root_window.title(self.TITLE)
        self.root_window.resizable(False, False)
        self.root_window.protocol("WM_DELETE_WINDOW", self.cancel)
        self._build_widgets(self.root_window)
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self._close()

    def main_loop(self) -> None:
        """Runs the window until the user signs in or leaves."""
        if self.root_window is not None:
            self.root_window.mainloop()

    def sign_in(self) -> None:
        """Makes the typed credentials those of later requests and closes the window."""
        user_name = self.user_name_entry_widget.get().strip()
        api_key = self.api_key_entry_widget.get().strip()
        if not user_name or not api_key:
            self.message_label_widget.configure(text=self.MISSING_INPUT_MESSAGE)
            return
        APIConfig.set_credentials(user_name, api_key)
        self.signed_in = True
        self._close()

    def cancel(self) -> None:
        """Closes the window without changing the credentials."""
        self._close()

    def _build_widgets(self, root: tkinter.Tk) -> None:
        frame = tkinter.Frame(root, padx=12, pady=10)
        frame.pack(fill="both", expand=True)
        tkinter.Label(frame, text="User name", anchor="w").grid(row=0, column=0, sticky="w", pady=3)
        tkinter.Label(frame, text="API key", anchor="w").grid(row=1, column=0, sticky="w", pady=3)
        self.user_name_entry_widget = tkinter.Entry(frame, width=32)
        self.api_key_entry_widget = tkinter.Entry(frame, width=32, show="*")
        self.user_name_entry_widget.insert(0, self._initial_user_name)
        self.api_key_entry_widget.insert(0, self._initial_api_key)
        self.user_name_entry_widget.grid(row=0, column=1, padx=(8, 0))
        self.api_key_entry_widget.grid(row=1, column=1, padx=(8, 0))
        self.message_label_widget = tkinter.Label(frame, text="", fg="firebrick")
        self.message_label_widget.grid(row=2, column=0, columnspan=2, sticky="w")
        buttons = tkinter.Frame(frame)
        buttons.grid(row=3, column=0, columnspan=2, sticky="e", pady=(6, 0))
        tkinter.Button(buttons, text="Sign in", width=10, command=self.sign_in).pack(side="left", padx=4)
        tkinter.Button(buttons, text="Cancel", width=10, command=self.cancel).pack(side="left")
        root.bind("<Return>", lambda _event: self.sign_in())
        root.bind("<Escape>", lambda _event: self.cancel())
        self.user_name_entry_widget.focus_set()

    def _close(self) -> None:
        if self.root_window is not None:
            root, self.root_window = self.root_window, None
            root.destroy()
