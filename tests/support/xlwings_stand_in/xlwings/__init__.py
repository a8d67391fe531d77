"""Recording stand-in of the spreadsheet bridge, for a machine without Excel.

Every step a caller takes is appended to `calls` as a tuple (step, details...); `fail_at(step)`
makes the next such step raise `StandInFailure` (after it was recorded). Steps: "App", "activate",
"quit", "books.add", "books.open", "Book", "sheets.add", "autofit", "range.value", "save", "close",
"pictures.add", "api.CalculateBeforeSave" (a write of the application's setting).
A workbook opened from a file lists that file's worksheets (read with openpyxl).

Worksheet-function callers: an `App` keeps every value given to its `status_bar` and `screen_updating`
in `status_bar_history` and `screen_updating_history`; a `Range` (one cell "B2" or a block "B2:D5")
moves with `offset` and `resize`, and whatever is set on it (`number_format`, `column_width`,
`api.Font.Bold`, `api.HorizontalAlignment`) is kept per cell in its sheet's `formats` ("B3" -> {...});
`left` and `top` are in points on a grid of default-sized cells. A sheet's `pictures` keeps the pictures
added to it; a matplotlib figure is rendered to PNG bytes (`Picture.png`) when it is added, as Excel
takes a copy of the image.

Workbooks as the add-in's forms meet them: `workbook(fullname, app)` makes one without reading a
file (a bare name such as "Book1" is a book never saved); `Book.set_selection(value)` sets what its
selection reads; `set_caller(book)` makes `Book.caller()` return it.
"""

from __future__ import annotations

import io
import os
import re
from typing import Any, Dict, List, Optional, Set, Tuple

from . import constants  # noqa: F401  (xlwings.constants, as the bridge offers it)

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


def fail_at(step: str) -> None:
    _failing.add(step)


def steps() -> List[str]:
    return [call[0] for call in calls]


def _step(name: str, *details: Any) -> None:
    calls.append((name, *details))
    if name in _failing:
        _failing.discard(name)
        raise StandInFailure(name)


# Excel's default cell: 8.43 characters (48 points) wide, 15 points high.
COLUMN_POINTS = 48.0
ROW_POINTS = 15.0


def _column_number(letters: str) -> int:
    number = 0
    for letter in letters:
        number = number * 26 + ord(letter) - ord("A") + 1
    return number


def _column_letters(number: int) -> str:
    letters = ""
    while number:
        number, rest = divmod(number - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def _cell(address: str) -> Tuple[int, int]:
    match = re.fullmatch(r"\$?([A-Z]+)\$?([0-9]+)", address.upper())
    if match is None:
        raise ValueError(f"not a cell address: {address!r}")
    return int(match.group(2)), _column_number(match.group(1))


def _address(row: int, column: int) -> str:
    return f"{_column_letters(column)}{row}"


class Range:
    def __init__(self, sheet: "Sheet", address: str):
        self.sheet, self.address = sheet, address
        first, _, last = address.partition(":")
        (self.row, self.column), (last_row, last_column) = _cell(first), _cell(last or first)
        self.shape = (last_row - self.row + 1, last_column - self.column + 1)
        self.api = _RangeApi(self)

    def __repr__(self) -> str:
        return f"<Range [{self.sheet.name}]{self.address}>"

    @property
    def value(self) -> Any:
        return self.sheet.cells.get(self.address)

    @value.setter
    def value(self, value: Any) -> None:
        _step("range.value", self.sheet.name, self.address, value)
        self.sheet.cells[self.address] = value

    def _block(self, row: int, column: int, rows: int, columns: int) -> "Range":
        if row < 1 or column < 1 or rows < 1 or columns < 1:
            raise ValueError(f"no such range: {rows} x {columns} at row {row}, column {column}")
        first, last = _address(row, column), _address(row + rows - 1, column + columns - 1)
        return Range(self.sheet, first if first == last else f"{first}:{last}")

    def offset(self, row_offset: int = 0, column_offset: int = 0) -> "Range":
        return self._block(self.row + row_offset, self.column + column_offset, *self.shape)

    def resize(self, row_size: Optional[int] = None, column_size: Optional[int] = None) -> "Range":
        rows, columns = self.shape
        return self._block(self.row, self.column, rows if row_size is None else row_size,
                           columns if column_size is None else column_size)

    def cell_addresses(self) -> List[str]:
        rows, columns = self.shape
        return [_address(self.row + r, self.column + c) for r in range(rows) for c in range(columns)]

    def _set_format(self, key: str, value: Any) -> None:
        for address in self.cell_addresses():
            self.sheet.formats.setdefault(address, {})[key] = value

    def _uniform_format(self, key: str) -> Any:
        values = {repr(self.sheet.formats.get(a, {}).get(key)): self.sheet.formats.get(a, {}).get(key)
                  for a in self.cell_addresses()}
        return next(iter(values.values())) if len(values) == 1 else None

    number_format = property(lambda self: self._uniform_format("number_format"),
                             lambda self, value: self._set_format("number_format", value))
    column_width = property(lambda self: self._uniform_format("column_width"),
                            lambda self, value: self._set_format("column_width", value))

    @property
    def left(self) -> float:
        return (self.column - 1) * COLUMN_POINTS

    @property
    def top(self) -> float:
        return (self.row - 1) * ROW_POINTS


class _Font:
    def __init__(self, cells: Range):
        self._cells = cells

    Bold = property(lambda self: self._cells._uniform_format("bold"),
                    lambda self, value: self._cells._set_format("bold", value))


class _RangeApi:
    """The range's native object: the few members the package sets."""

    def __init__(self, cells: Range):
        self._cells = cells
        self.Font = _Font(cells)

    HorizontalAlignment = property(lambda self: self._cells._uniform_format("horizontal_alignment"),
                                   lambda self, value: self._cells._set_format("horizontal_alignment", value))


class Picture:
    def __init__(self, image: Any, name: str, left: float, top: float):
        self.name, self.left, self.top = name, left, top
        self._take(image)

    def _take(self, image: Any) -> None:
        self.image = image
        self.png = None
        if hasattr(image, "savefig"):
            buffer = io.BytesIO()
            image.savefig(buffer, format="png")
            self.png = buffer.getvalue()


class Pictures(list):
    def __init__(self, sheet: "Sheet"):
        super().__init__()
        self.sheet = sheet

    def add(self, image: Any, link_to_file: bool = False, save_with_document: bool = True,
            left: Optional[float] = None, top: Optional[float] = None, width: Optional[float] = None,
            height: Optional[float] = None, name: Optional[str] = None, update: bool = False, **options: Any) -> Picture:
        _step("pictures.add", self.sheet.name, name, update)
        if update and name in self:
            # The picture of that name gets the new image where it stands.
            picture = self[name]
            picture._take(image)
            return picture
        picture = Picture(image, name or f"Picture {len(self) + 1}", 0.0 if left is None else left,
                          0.0 if top is None else top)
        self.append(picture)
        return picture

    @property
    def names(self) -> List[str]:
        return [picture.name for picture in self]

    def __contains__(self, name: object) -> bool:
        return name in self.names

    def __getitem__(self, key):
        if isinstance(key, str):
            return next(picture for picture in self if picture.name == key)
        return list.__getitem__(self, key)


class Sheet:
    def __init__(self, book: "Book", name: str):
        self.book, self.name = book, name
        self.cells: Dict[str, Any] = {}
        self.formats: Dict[str, Dict[str, Any]] = {}
        self.pictures = Pictures(self)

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

    @property
    def name(self) -> str:
        return os.path.basename(self.fullname) if self.fullname else "Book1"

    def save(self, path: Optional[str] = None) -> None:
        _step("save", path)

    def close(self) -> None:
        _step("close")

    @classmethod
    def caller(cls) -> "Book":
        if _caller is None:
            raise StandInFailure("Book.caller() must be called from an Excel macro")
        return _caller

    @property
    def selection(self) -> "Selection":
        return Selection(getattr(self, "_selection", None))

    def set_selection(self, value: Any) -> None:
        """What the selected cells hold: one value, a row (list) or rows (list of lists)."""
        self._selection = value


class Selection:
    """The selected range; `options(ndim=2).value` gives rows of values, as xlwings does."""

    def __init__(self, value: Any, ndim: Optional[int] = None):
        self._value, self._ndim = value, ndim

    def options(self, ndim: Optional[int] = None, **_: Any) -> "Selection":
        return Selection(self._value, ndim)

    @property
    def value(self) -> Any:
        if self._ndim != 2:
            return self._value
        if not isinstance(self._value, list):
            return [[self._value]]
        return self._value if self._value and isinstance(self._value[0], list) else [self._value]


def workbook(fullname: str, app: Optional["App"] = None) -> Book:
    """A workbook of `app` (the latest App by default) named `fullname`, made without reading a file."""
    book = Book.__new__(Book)
    book.fullname = fullname
    book.sheets = Sheets([Sheet(book, "Sheet1")])
    book.app = app if app is not None else (apps[-1] if apps else None)
    if book.app is not None:
        book.app.books.append(book)
    return book


def set_caller(book: Optional[Book]) -> None:
    global _caller
    _caller = book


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


class AppApi:
    """The application's automation object: the settings the add-in reads and writes."""

    def __init__(self) -> None:
        self._calculate_before_save = True

    @property
    def CalculateBeforeSave(self) -> bool:
        return self._calculate_before_save

    @CalculateBeforeSave.setter
    def CalculateBeforeSave(self, value: bool) -> None:
        _step("api.CalculateBeforeSave", value)
        self._calculate_before_save = value


class App:
    def __init__(self, visible: Optional[bool] = None, add_book: bool = True):
        _step("App", visible)
        self.visible = visible
        self.books = Books()
        self.api = AppApi()
        self.status_bar_history: List[Any] = []
        self.screen_updating_history: List[Any] = []
        self._screen_updating = True
        apps.append(self)

    @property
    def status_bar(self) -> Any:
        return self.status_bar_history[-1] if self.status_bar_history else False

    @status_bar.setter
    def status_bar(self, value: Any) -> None:
        self.status_bar_history.append(value)

    @property
    def screen_updating(self) -> bool:
        return self._screen_updating

    @screen_updating.setter
    def screen_updating(self, value: bool) -> None:
        self.screen_updating_history.append(value)
        self._screen_updating = value

    def activate(self, steal_focus: bool = False) -> None:
        _step("activate")

    def quit(self) -> None:
        _step("quit")
