"""The help texts of the worksheet functions' arguments, compared as whole texts."""

import pytest

from velquor.velquor.front_end.excel_addin.UDFs.utils import docstrings

ISSUE_DAY = "Note that providing an empty string/cell is interpreted as \na request for the latest issue day available."


@pytest.mark.parametrize("name, text", [
    ("ISSUE_DAY_DOCSTRING", ISSUE_DAY),
    ("EXTENDED_ISSUE_DAY_DOCSTRING", ISSUE_DAY + "\nDefaults to 'None', i.e. the latest issue day available."),
    ("FORECASTED_DATE_DOCSTRING",
     "Note that providing an empty string/cell is interpreted as \na request for all forecasted dates available."),
    ("SHORT_POSITION_DOCSTRING", "Boolean, defaults to 'FALSE'.\nApplies only to the risk plan."),
    ("CONFIDENCE_LEVEL_DOCSTRING",
     "Double precision, expressed in percentage points (e.g. 95).\nApplies only to the risk plan."),
])
def test_each_help_text_whole(name, text):
    assert getattr(docstrings, name) == text


def test_the_module_holds_the_five_texts_in_order():
    texts = [name for name in vars(docstrings) if name.endswith("_DOCSTRING")]
    assert texts == ["ISSUE_DAY_DOCSTRING", "EXTENDED_ISSUE_DAY_DOCSTRING", "FORECASTED_DATE_DOCSTRING",
                     "SHORT_POSITION_DOCSTRING", "CONFIDENCE_LEVEL_DOCSTRING"]


def test_a_star_import_takes_the_five_texts_and_nothing_else():
    namespace = {}
    exec(f"from {docstrings.__name__} import *", namespace)
    assert sorted(set(namespace) - {"__builtins__"}) == sorted(
        ["ISSUE_DAY_DOCSTRING", "EXTENDED_ISSUE_DAY_DOCSTRING", "FORECASTED_DATE_DOCSTRING", "SHORT_POSITION_DOCSTRING",
         "CONFIDENCE_LEVEL_DOCSTRING"])
