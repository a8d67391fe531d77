"""Text conversions: tickers, flags, titles and one-line statements."""

import ctypes
import subprocess
import sys

import numpy as np
import pytest

from velquor.velquor.back_end.forecast_book._utils import text_kit

from tests.support.common import Text, incorrect_type


class IntSubclass(int):
    def __str__(self):
        return "an int subclass renders itself"


@pytest.mark.parametrize(
    "function, argument, expected",
    [
        ("strip_upper", "  gs ", "GS"),
        ("strip_upper", (" gs", "ibm "), ["GS", "IBM"]),
        ("strip_upper", [], []),
        ("strip_upper", iter(["a", " ß "]), ["A", "SS"]),
        ("_strip_upper", "\t\u00e9t\u00e9\n", "\u00c9T\u00c9"),
        ("bool_to_str", 0, "FALSE"),
        ("bool_to_str", None, "FALSE"),
        ("bool_to_str", [], "FALSE"),
        ("bool_to_str", "no", "TRUE"),
        ("str_to_bool", "TRUE", True),
        ("str_to_bool", "FALSE", False),
        ("header", "forecasted_date", "Forecasted date"),
        ("header", "time_horizon_in_YEARS", "Time horizon in years"),
        ("header", "", ""),
        ("header", "\u00e9cart_type", "\u00c9cart type"),
        ("title", "forecasted_date", "Forecasted Date"),
        ("title", "", ""),
        ("snake_case", "Com Error", "com_error"),
        ("snake_case", "com_error", "com_error"),
        ("snake_case", "", ""),
        ("spaced_camel_case", "SilentFault", "Silent Fault"),
        ("spaced_camel_case", "ABC", "A B C"),
        ("spaced_camel_case", "\u00c9cartType", "\u00c9cart Type"),
        ("as_sql_subquery", "  SELECT 1; ", "(SELECT 1)"),
        ("as_sql_subquery", "SELECT 1", "(SELECT )"),
        ("as_sql_subquery", "", "()"),
        ("to_str", 95.0, "95"),
        ("to_str", 97.5, "97.5"),
        ("to_str", -0.0, "0"),
        ("to_str", 2.5, "2.5"),
        ("to_str", 3, "3"),
        ("to_str", np.float64(99.0), "99"),
        ("to_str", np.float32(97.5), "97.5"),
        ("to_str", np.int64(7), "7"),
        ("to_str", 1e20, "100000000000000000000"),
        ("to_str", float("nan"), "nan"),
        ("to_str", True, "1"),
        ("to_str", IntSubclass(4), "4"),
        ("compress_text", "", ""),
        ("compress_text", " \n\t ", ""),
        ("compress_text", "a \n b", "a b"),
        ("compress_text", "a\tb", "a\tb"),
        ("compress_text", "a\r\nb", "a\r b"),
        ("compress_text", "a     b", "a b"),
        ("compress_text", "\n  SELECT *\n  FROM t\n  WHERE x = '  y';\n", "SELECT * FROM t WHERE x = ' y';"),
        ("compress_sql_query", "\n            SELECT 1\n        ", "SELECT 1"),
    ],
)
def test_conversions(function, argument, expected):
    result = getattr(text_kit, function)(argument)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "function, parameter",
    [
        ("header", "s"), ("title", "s"), ("snake_case", "s"), ("_strip_upper", "s"), ("str_to_bool", "my_str"),
        ("spaced_camel_case", "my_camel_case_str"), ("as_sql_subquery", "sql_query"),
        ("compress_sql_query", "sql_query"), ("compress_text", "text"),
    ],
)
@pytest.mark.parametrize("argument", [Text("x"), None, b"x"])
def test_exact_str_parameters(function, parameter, argument):
    with pytest.raises(TypeError) as failure:
        getattr(text_kit, function)(argument)
    assert str(failure.value) == incorrect_type(parameter, "str", type(argument).__name__)


def test_strip_upper_refuses_str_subclasses_through_the_item_function():
    with pytest.raises(TypeError, match="Argument 's'"):
        text_kit.strip_upper(Text(" gs "))
    with pytest.raises(TypeError, match="Argument 's'"):
        text_kit.strip_upper(["gs", 1])
    with pytest.raises(TypeError, match="not iterable"):
        text_kit.strip_upper(5)


def test_strip_upper_looks_the_item_function_up_at_each_call(monkeypatch):
    monkeypatch.setattr(text_kit, "_strip_upper", lambda s: f"<{s}>")
    assert text_kit.strip_upper("a") == "<a>"
    assert text_kit.strip_upper(("a", "b")) == ["<a>", "<b>"]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: text_kit.str_to_bool("true"), AssertionError),
        (lambda: text_kit.str_to_bool("TRUE\ud800"), AssertionError),
        (lambda: text_kit.spaced_camel_case("camel"), AssertionError),
        (lambda: text_kit.spaced_camel_case(""), IndexError),
        (lambda: text_kit.to_str(float("inf")), OverflowError),
        (lambda: text_kit.to_str("95"), TypeError),
    ],
)
def test_failures(call, error):
    with pytest.raises(error):
        call()


def test_assertions_are_skipped_under_optimisation():
    script = (
        "from velquor.velquor.back_end.forecast_book._utils import text_kit as t;"
        "print(t.str_to_bool('true'), t.str_to_bool('TRUE'), t.str_to_bool('TRUE\\ud800'),"
        " repr(t.spaced_camel_case('camelCase')), repr(t.spaced_camel_case('')))"
    )
    result = subprocess.run([sys.executable, "-O", "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout.split() == ["False", "True", "False", "'amel", "Case'", "''"]


def test_letters_are_built_once_and_cannot_be_changed_by_a_caller():
    letters = text_kit.A_to_Z_set()
    assert letters is text_kit.A_to_Z_set()
    assert letters == set("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
    with pytest.raises(AttributeError):
        letters.add("1")


# How another module calls the exported text functions: a C function of one object to a new reference,
# found by its signature in the module's table of capsules.
ENTRY_POINT_SIGNATURE = b"PyObject *(PyObject *)"
TextFunction = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)
capsule_pointer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object, ctypes.c_char_p)(
    ("PyCapsule_GetPointer", ctypes.pythonapi))


@pytest.mark.parametrize("name, parameter, argument, expected", [
    ("header", "s", "time_horizon_in_YEARS", "Time horizon in years"),
    ("title", "s", "forecasted_date", "Forecasted Date"),
    ("snake_case", "s", "Com Error", "com_error"),
    ("compress_sql_query", "sql_query", "\n  SELECT *\n  FROM t  WHERE x = '  y';\n", "SELECT * FROM t WHERE x = ' y';"),
    ("compress_text", "text", "a \n b", "a b"),
])
def test_entry_points_called_from_c_act_as_the_functions(name, parameter, argument, expected):
    assert sorted(text_kit.__velquor_capi__) == ["compress_sql_query", "compress_text", "header", "snake_case", "title"]
    call = TextFunction(capsule_pointer(text_kit.__velquor_capi__[name], ENTRY_POINT_SIGNATURE))
    result = call(argument)
    assert result == expected and type(result) is str
    with pytest.raises(TypeError) as failure:
        call(Text("x"))
    assert str(failure.value) == incorrect_type(parameter, "str", "Text")
