"""The service's lookup tables for the forms, with a saved copy of each to fall back on."""

import importlib
import logging
import pickle
from decimal import Decimal

import pandas as pd
import pytest

from tests.support.common import Text
from velquor.velquor.back_end._get import _get
from velquor.velquor.back_end.exceptions.silent_denial_fault import SilentDenialFault
from velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.pickles import THIS_DIRECTORY_NAME
from velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.table_fetcher import (
    PICKLES_DIRECTORY_NAME,
    _infer_pkl_file_path,
    table_fetcher,
)

fetcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.table_fetcher")
purge = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.pickles.purge_leftovers")


@pytest.fixture
def copies(tmp_path, monkeypatch):
    """A folder of its own for the copies, in place of the package's."""
    folder = tmp_path / "pickles"
    folder.mkdir()
    monkeypatch.setattr(fetcher, "PICKLES_DIRECTORY_NAME", str(folder))
    return folder


@pytest.fixture
def service(clean_service, clean_control, raw_results_cache):
    """The local service, with no raw result cached (a stopped front door is then really out of reach)."""
    return clean_control


def raising(error):
    """A request entry that fails with `error`."""

    def request(**keywords):
        raise error

    return request


def service_error(table_name):
    """What the request entry itself raises for the table now."""
    with pytest.raises(Exception) as raised:
        _get(table_name=table_name)
    return raised.value


def test_the_copy_folder_is_the_pickles_package_folder():
    assert PICKLES_DIRECTORY_NAME == THIS_DIRECTORY_NAME == purge.THIS_DIRECTORY_NAME
    assert THIS_DIRECTORY_NAME.endswith("/front_end/excel_addin/gui/guided_panel/utils/pickles")
    assert _infer_pkl_file_path("exchanges") == f"{THIS_DIRECTORY_NAME}/exchanges_df.json"


@pytest.mark.service
@pytest.mark.parametrize("table_name", ["exchanges", "metrics"])
def test_the_copy_stands_in_when_the_service_is_down(service, copies, table_name):
    table = table_fetcher(table_name)
    pd.testing.assert_frame_equal(table, _get(table_name=table_name))
    copy = copies / f"{table_name}_df.json"
    first_write = copy.stat().st_ino

    service.set_front_door("stopped")
    fallback = table_fetcher(table_name)
    pd.testing.assert_frame_equal(fallback, table, check_exact=True)
    for name in table.columns:
        assert [type(value) for value in fallback[name]] == [type(value) for value in table[name]]
    # Written again (a new file renamed into place), and still the same table.
    assert copy.stat().st_ino != first_write
    pd.testing.assert_frame_equal(table_fetcher(table_name), table)


@pytest.mark.service
def test_the_metrics_copy_keeps_the_decimal_levels_the_service_sends(service, copies):
    levels = list(table_fetcher("metrics")["confidence_level"])
    assert {type(level) for level in levels} == {Decimal, type(None)}
    service.set_front_door("stopped")
    assert list(table_fetcher("metrics")["confidence_level"]) == levels


@pytest.mark.service
def test_without_a_copy_the_service_error_comes_back_with_the_read_error_as_its_context(service, copies):
    service.set_front_door("stopped")
    expected = service_error("metrics")
    with pytest.raises(type(expected)) as raised:
        table_fetcher("metrics")
    assert str(raised.value) == str(expected)
    assert isinstance(raised.value.__context__, FileNotFoundError) and raised.value.__cause__ is None
    assert list(copies.iterdir()) == []


@pytest.mark.service
def test_a_copy_is_never_unpickled(service, copies, tmp_path):
    """A pickle at the copy's place (from an earlier release, or planted) is a damaged copy, not code to run."""
    marker = tmp_path / "ran"
    (copies / "exchanges_df.json").write_bytes(pickle.dumps(Planted(str(marker))))
    service.set_front_door("stopped")
    expected = service_error("exchanges")
    with pytest.raises(type(expected)) as raised:
        table_fetcher("exchanges")
    assert isinstance(raised.value.__context__, ValueError)
    assert not marker.exists()


class Planted:
    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return (open, (self.path, "w"))


@pytest.mark.parametrize("failure", [ConnectionError("refused"), LookupError()])
def test_the_service_error_is_the_very_object_raised(copies, monkeypatch, failure):
    monkeypatch.setattr(fetcher, "_get", raising(failure))
    with pytest.raises(type(failure)) as raised:
        table_fetcher("exchanges")
    assert raised.value is failure


def test_an_interrupted_request_reads_no_copy(copies, monkeypatch):
    (copies / "exchanges_df.json").write_text("not read")
    asked = []

    def interrupted(**keywords):
        asked.append(keywords)
        raise KeyboardInterrupt

    monkeypatch.setattr(fetcher, "_get", interrupted)
    with pytest.raises(KeyboardInterrupt) as raised:
        table_fetcher("exchanges")
    assert asked == [{"table_name": "exchanges"}] and raised.value.__context__ is None


@pytest.mark.parametrize(
    "table_name, error, text",
    [
        ("securities", SilentDenialFault, "Access to database table 'securities' denied."),
        ("../../outside", SilentDenialFault, "Access to database table '../../outside' denied."),
        (None, TypeError, "Argument 'table_name' has incorrect type (expected str, got NoneType)"),
        (5, TypeError, "Argument 'table_name' has incorrect type (expected str, got int)"),
        (Text("metrics"), TypeError, "Argument 'table_name' has incorrect type (expected str, got Text)"),
    ],
)
def test_only_the_served_tables_are_asked_for(copies, monkeypatch, table_name, error, text):
    monkeypatch.setattr(fetcher, "_get", lambda **keywords: pytest.fail("the service was asked"))
    for function in (table_fetcher, _infer_pkl_file_path):
        with pytest.raises(error) as raised:
            function(table_name)
        assert str(raised.value) == text
    assert list(copies.iterdir()) == []


def test_a_copy_that_cannot_be_written_costs_a_warning_not_the_table(tmp_path, monkeypatch, caplog):
    table = pd.DataFrame({"short_name": pd.Series(["NYSE", "USA"], dtype=object)})
    monkeypatch.setattr(fetcher, "_get", lambda **keywords: table)
    monkeypatch.setattr(fetcher, "PICKLES_DIRECTORY_NAME", str(tmp_path / "missing"))
    with caplog.at_level(logging.WARNING, logger=fetcher.__name__):
        assert table_fetcher("exchanges") is table
    [record] = caplog.records
    assert record.levelno == logging.WARNING and "exchanges_df.json" in record.getMessage()


@pytest.mark.parametrize(
    "table",
    [
        pd.DataFrame({"short_name": pd.Series(["VaR", "VTS", "ES"], dtype=object),
                      "applicable_to_log_returns": pd.Series([True, None, False], dtype=object),
                      "confidence_level": pd.Series([95.0, None, float("nan")], dtype=object)}),
        pd.DataFrame({"short_name": pd.Series(["VaR", "VTS", "ES", "GPR"], dtype=object),
                      "confidence_level": pd.Series([Decimal("97.50"), None, float("nan"), Decimal("-1E+3")],
                                                    dtype=object)},
                     index=pd.Index([Decimal("1.5"), None, 2, "x"], dtype=object)),
        pd.DataFrame({"a": [1.5, float("inf")], "b": [1, 2]}, index=pd.Index([10, 3], name="row")),
        pd.DataFrame({"short_name": pd.Series([], dtype=object)}),
    ],
)
def test_a_copy_reads_back_equal(copies, monkeypatch, table):
    monkeypatch.setattr(fetcher, "_get", lambda **keywords: table)
    table_fetcher("metrics")
    monkeypatch.setattr(fetcher, "_get", raising(ConnectionError()))
    copy = table_fetcher("metrics")
    pd.testing.assert_frame_equal(copy, table, check_exact=True, check_index_type=True, check_column_type=True)
    for name in table.columns:
        assert [type(v) for v in copy[name]] == [type(v) for v in table[name]]
    assert [str(v) for v in copy.index] == [str(v) for v in table.index]


GOOD_COPY = ('{"columns": ["short_name"], "columns_dtype": "object", "dtypes": ["object"], '
             '"index": {"name": null, "range": [0, 2, 1]}, "data": [["NYSE", "USA"]]}')
DAMAGED_COPIES = {
    "empty": "",
    "truncated": GOOD_COPY[:60],
    "garbage": "not JSON",
    "nested": "[" * 100_000 + "]" * 100_000,
    "a short column": GOOD_COPY.replace('["NYSE", "USA"]', '["NYSE"]'),
    "a scalar for a column": GOOD_COPY.replace('["NYSE", "USA"]', '"NYSE"'),
    "200 million declared rows": GOOD_COPY.replace("[0, 2, 1]", "[0, 200000000, 1]").replace('["NYSE", "USA"]', '"X"'),
    "a decimal of no number": GOOD_COPY.replace('"USA"', '{"decimal": "many"}'),
    "overflowing number": GOOD_COPY.replace('"dtypes": ["object"]', '"dtypes": ["int64"]').replace(
        '["NYSE", "USA"]', "[1e999, 1]"),
    "wrong types": GOOD_COPY.replace('"dtypes": ["object"]', '"dtypes": ["int64"]'),
    "undecodable": b"\xff\xfe{",
    "a folder": None,
}


@pytest.mark.parametrize("content", DAMAGED_COPIES.values(), ids=DAMAGED_COPIES.keys())
def test_a_damaged_copy_is_refused_with_one_warning_and_replaced_by_the_next_table(copies, monkeypatch, caplog,
                                                                                   content):
    copy = copies / "exchanges_df.json"
    if content is None:
        copy.mkdir()
    else:
        copy.write_bytes(content if isinstance(content, bytes) else content.encode())
    failure = ConnectionError("service down")
    monkeypatch.setattr(fetcher, "_get", raising(failure))
    with caplog.at_level(logging.WARNING, logger=fetcher.__name__):
        with pytest.raises(ConnectionError) as raised:
            table_fetcher("exchanges")
    assert raised.value is failure and raised.value.__context__ is not None
    [record] = caplog.records
    assert str(copy) in record.getMessage()
    if content is not None:  # the next table the service sends replaces the copy
        table = pd.DataFrame({"short_name": pd.Series(["NYSE", "USA"], dtype=object)})
        monkeypatch.setattr(fetcher, "_get", lambda **keywords: table)
        table_fetcher("exchanges")
        monkeypatch.setattr(fetcher, "_get", raising(failure))
        pd.testing.assert_frame_equal(table_fetcher("exchanges"), table)


def test_the_clean_up_hook_removes_only_the_pickled_copies_of_earlier_releases(tmp_path):
    from velquor.velquor.back_end._store_bridge import conditionally_clean_up_pickle_files

    for name in ("exchanges_df.pkl", "metrics_df.pkl", "metrics_df.json", "__init__.py"):
        (tmp_path / name).write_text("x")
    conditionally_clean_up_pickle_files(str(tmp_path))
    assert sorted(p.name for p in tmp_path.iterdir()) == ["__init__.py", "metrics_df.json"]
    conditionally_clean_up_pickle_files(str(tmp_path / "missing"))
