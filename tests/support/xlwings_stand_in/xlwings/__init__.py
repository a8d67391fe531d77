"""Recording stand-in of the spreadsheet bridge, for a machine without Excel.

Every step a caller takes is appended to `calls` as a tuple (step, details...); `fail_at(step)`
makes the next such step raise `StandInFailure` (after it was recorded). Steps: "App", "activate",
"quit", "books.add", "books.open", "Book", "sheets.add", "autofit", "range.value", "save", "close".
A workbook opened from a file lists that file's worksheets (read with openpyxl).

`set_caller(book)` makes `Book.caller()` return it.
"""

from __future__ import annotations

import os
from typing import Any, Dict, List, Optional, Set

__version__ = "0.0-stand-in"

calls: List[tuple] = []
apps: List["App"] = []
_failing: Set[str] = set()
_caller: Optional["Book"] = None


class StandInFailure(Exception):
    """A failure the test asked for."""


def reset() -> None:
    global _caller
    calls.clear()
    apps.clear()
    _failing.clear()
    _caller = None


def set_caller(book: Optional["Book"]) -> None:
    global _caller
    _caller = book


def fail_at(step: str) -> None:
    _failing.add(step)


def steps() -> List[str]:
    return [call[0] for call in calls]


def _step(name: str, *details: Any) -> None:
    calls.append((name, *details))
    if name in _failing:
        _failing.discard(name)
        raise StandInFailure(name)


class Range:
    def __init__(self, sheet: "Sheet", address: str):
        self.sheet, self.address = sheet, address

    @property
    def value(self) -> Any:
        return self.sheet.cells.get(self.address)

    @value.setter
    def value(self, value: Any) -> None:
        _step("range.value", self.sheet.name, self.address, value)
        self.sheet.cells[self.address] = value


class Sheet:
    def __init__(self, book: "Book", name: str):
        self.book, self.name = book, name
        self.cells: Dict[str, Any] = {}

    def range(self, address: str) -> Range:
        return Range(self, address)

    def __getitem__(self, address: str) -> Range:
        return self.range(address)

    def autofit(self, axis: Optional[str] = None) -> None:
        _step("autofit", self.name, axis)


class Sheets(list):
    def add(self, name: Optional[str] = None) -> Sheet:
        _step("sheets.add", name)
        sheet = Sheet(self[0].book if self else None, name or f"Sheet{len(self) + 1}")
        self.append(sheet)
        return sheet

    def __getitem__(self, key):
        if isinstance(key, str):
            return next(sheet for sheet in self if sheet.name == key)
        return list.__getitem__(self, key)


class Book:
    def __init__(self, fullname: Optional[str] = None, *, _recorded: bool = True):
        if _recorded:
            _step("Book", fullname)
        self.fullname = fullname
        names = _sheet_names(fullname) if fullname else ["Sheet1"]
        self.sheets = Sheets(Sheet(self, name) for name in names)
        self.app = apps[-1] if apps else None

    @classmethod
    def caller(cls) -> "Book":
        if _caller is None:
            raise StandInFailure("Book.caller() must be called from an Excel macro")
        return _caller

    @property
    def name(self) -> str:
        return os.path.basename(self.fullname) if self.fullname else "Book1"

    def save(self, path: Optional[str] = None) -> None:
        _step("save", path)

    def close(self) -> None:
        _step("close")


def _sheet_names(path: str) -> List[str]:
    import openpyxl

    workbook = openpyxl.load_workbook(path, read_only=True)
    try:
        return list(workbook.sheetnames)
    finally:
        workbook.close()


class Books(list):
    def add(self) -> Book:
        _step("books.add")
        book = Book(_recorded=False)
        self.append(book)
        return book

    def open(self, fullname: str) -> Book:
        _step("books.open", fullname)
        book = Book(fullname, _recorded=False)
        self.append(book)
        return book

    @property
    def active(self) -> Optional[Book]:
        return self[-1] if self else None


class App:
    def __init__(self, visible: Optional[bool] = None, add_book: bool = True):
        _step("App", visible)
        self.visible = visible
        self.books = Books()
        apps.append(self)

    def activate(self, steal_focus: bool = False) -> None:
        _step("activate")

    def quit(self) -> None:
        _step("quit")
