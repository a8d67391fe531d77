"""Stand-in of the platform's window base `GUI`, on which the add-in's request forms are built.

A form class declares `TITLE`, `LABEL_NAMES` and `BUTTON_NAME`; the base makes one row per label
(a label, then an entry at the rows of `ENTRY_WIDGET_INDEXES`, the form's option menus elsewhere),
one button that runs the form's `_run`, and runs the window until it is closed. An error of `_run`
is shown in an error box and the form stays open.

The root window exists from construction on (hidden until `main_loop` shows it) and is destroyed
when the form's `with` block ends.
"""

from __future__ import annotations

import tkinter
from tkinter import messagebox
from typing import Optional, Tuple

from velquor.velquor.back_end._utils.strings.secret_free import without_secrets
from velquor.velquor.back_end.forecast_book._utils.text_kit import snake_case


class GUI:
    """A Tk form of labelled rows and one action button."""

    TITLE: str = ""
    LABEL_NAMES: Tuple[str, ...] = ()
    BUTTON_NAME: str = "OK"
    GEOMETRY: Optional[str] = None
    ENTRY_WIDGET_INDEXES: Tuple[int, ...] = ()
    ENTRY_WIDGETS_PADY: int = 2
    ENTRY_WIDGETS_IPADY: int = 2
    ANCHOR = "w"
    FONT = ("Segoe UI", 10, "bold")
    # Characters beyond the longest label, so that no label touches its widget.
    LABEL_MARGIN = 4

    def __init__(self) -> None:
        self.snake_case_label_names = [snake_case(label) for label in self.LABEL_NAMES]
        self.label_widgets_width = max((len(label) for label in self.LABEL_NAMES), default=0) + self.LABEL_MARGIN
        self.root_window = tkinter.Tk()
        self.root_window.withdraw()
        self.root_window.title(self.TITLE)
        if self.GEOMETRY:
            self.root_window.geometry(self.GEOMETRY)
        self.top_frame_widget = tkinter.Frame(self.root_window)

    @property
    def app(self):
        """The Excel application of the form's workbook."""
        return self.wb.app

    def __enter__(self) -> "GUI":
        return self

    def __exit__(self, *exc_info) -> None:
        try:
            self.root_window.destroy()
        except tkinter.TclError:  # the user closed the window already
            pass

    def main_loop(self) -> None:
        """Builds the rows and the button, then runs the window until it is closed."""
        self._build_labels()
        self._build_entries()
        self.create_option_menu_widgets()
        self.top_frame_widget.pack(padx=10, pady=10)
        self.button_widget = tkinter.Button(self.root_window, text=self.BUTTON_NAME, font=self.FONT[:-1],
                                            command=self._press_button)
        self.button_widget.pack(pady=(0, 10))
        self._set_root_window_tab_order()
        self.button_widget.lift()
        self.root_window.deiconify()
        self.root_window.mainloop()

    def _build_labels(self) -> None:
        for row, label in enumerate(self.LABEL_NAMES):
            tkinter.Label(self.top_frame_widget, text=label, width=self.label_widgets_width, anchor=self.ANCHOR,
                          font=self.FONT).grid(row=row, column=0)

    def _build_entries(self) -> None:
        font = self.FONT[:-1]
        for row in self.ENTRY_WIDGET_INDEXES:
            name = self.snake_case_label_names[row]
            entry = tkinter.Entry(self.top_frame_widget, width=self.entry_widgets_width, font=font)
            entry.insert(0, self._default_entry_widget_text(name))
            entry.grid(row=row, column=1, pady=self.ENTRY_WIDGETS_PADY, ipady=self.ENTRY_WIDGETS_IPADY)
            setattr(self, f"{name}_entry_widget", entry)

    def _press_button(self) -> None:
        try:
            self._run()
        except Exception as error:
            self.show_error_msgbox(error, parent=self.root_window)

    @classmethod
    def show_error_msgbox(cls, exception: Exception, *, parent: tkinter.Misc) -> None:
        """Shows a modal error box about `exception` on `parent`; returns when the user has closed it.

        An error's text may quote a key or a connection string from deep inside a request: the box shows neither.
        """
        message = without_secrets(str(exception)) or type(exception).__name__
        messagebox.showerror(title=type(exception).__name__, message=message, parent=parent)

    # Hooks of the concrete form.

    def create_option_menu_widgets(self) -> None:
        """Builds the form's option menus; a form without menus has nothing to build."""

    def _set_root_window_tab_order(self) -> None:
        """Orders the rows for the Tab key; the order of creation stands by default."""

    def _default_entry_widget_text(self, snake_case_label_name: str) -> str:
        return ""

    @property
    def entry_widgets_width(self) -> int:
        return self.label_widgets_width

    def _run(self) -> None:
        raise NotImplementedError
