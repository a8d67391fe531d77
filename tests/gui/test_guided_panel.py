"""The data-request form: its workbook, its tables, its option menus and its entries, as real Tk windows."""

import importlib
import logging
import os
import subprocess
import sys
import threading
import tkinter
from pathlib import Path
from types import SimpleNamespace

import pandas as pd
import pytest

from tests.support.common import Text
from tests.support.display import screenshot, screenshot_folder

pytestmark = pytest.mark.display

PANEL_MODULE = "velquor.velquor.front_end.excel_addin.gui.guided_panel.guided_panel"
LABELS = ("Target", "Metric", "Ticker", "First issue day", "Last issue day", "Short position", "Confidence level")
ROWS = ("target", "metric", "ticker", "first_issue_day", "last_issue_day", "short_position", "confidence_level")

EXCHANGES = pd.DataFrame({"short_name": pd.Series(["NYSE", "NASDAQ", "USA"], dtype=object)})
METRICS = pd.DataFrame({
    "short_name": pd.Series(["VTS", "VaR", "VaR", "ES", "ES", "GPR"], dtype=object),
    "confidence_level": pd.Series([None, 95.0, 99.0, 95.0, 99.0, None], dtype=object),
})


@pytest.fixture(scope="module")
def panel():
    return importlib.import_module(PANEL_MODULE)


@pytest.fixture
def form_class(panel):
    class RequestForm(panel.GuidedPanel):
        """A concrete form as the add-in's forms are made: the seven rows and a button."""

        TITLE = "Request"
        LABEL_NAMES = LABELS
        BUTTON_NAME = "Go"
        runs = []

        @property
        def ticker_widget(self):
            return self.ticker_entry_widget

        def _run(self):
            self.runs.append(self.target)

    return RequestForm


@pytest.fixture
def workbook(xlwings_stand_in, tmp_path):
    """A workbook saved on disk, in a recording Excel application."""
    xlwings_stand_in.App()
    return xlwings_stand_in.workbook(str(tmp_path / "on_disk.xlsx"))


@pytest.fixture
def make_form(display, form_class, workbook):
    """Builds forms on the workbook; their root windows are destroyed when the test ends."""
    made = []

    def make(wb=workbook, cls=form_class):
        form = cls(wb)
        made.append(form)
        return form

    yield make
    for form in made:
        try:
            form.root_window.destroy()
        except tkinter.TclError:
            pass


@pytest.fixture
def menus(make_form):
    """A form whose option menus are built from small tables, as the window base builds them."""
    form = make_form()
    form.exchanges_df, form.metrics_df = EXCHANGES, METRICS
    form.create_option_menu_widgets()
    return form


def entries(menu):
    end = menu.index("end")
    return [] if end is None else [menu.entrycget(i, "label") for i in range(end + 1)]


def pick(form, row, choice):
    """Picks `choice` through the row's own menu, as a click does."""
    menu = form.option_menu_widgets_dict[row]["menu"]
    menu.invoke(entries(menu).index(choice))


def values(form):
    return {row: form.string_var_instances_dict[row].get() for row in ("short_position", "confidence_level")}


def run_window(form, inspect, limit_ms=20000):
    """Runs `main_loop`; `inspect(form)` runs once the window is up, then the window is closed.
    A window that is still open after `limit_ms` is closed too, so that a test can never hang."""
    outcome = {}

    def check():
        try:
            form.root_window.update()
            inspect(form)
        except BaseException as error:  # noqa: B902 - handed back to the test
            outcome["error"] = error
        finally:
            form.root_window.destroy()

    form.root_window.after(300, check)
    form.root_window.after(limit_ms, lambda: form.root_window.destroy())
    form.main_loop()
    if "error" in outcome:
        raise outcome["error"]


# ---- Construction and the abstract action ----------------------------------------------------------


def test_only_a_form_with_a_button_action_can_be_built(panel, make_form, workbook):
    with pytest.raises(TypeError, match="abstract"):
        panel.GuidedPanel(workbook)
    form = make_form()
    assert form.wb is workbook and form.app is workbook.app
    assert (form.GEOMETRY, form.ENTRY_WIDGETS_PADY, form.ENTRY_WIDGETS_IPADY) == ("455x306", 3, 3)
    assert (form.ENTRY_WIDGET_INDEXES, form.OPTION_MENU_WIDGET_INDEXES) == ((2, 3, 4), (0, 1, 5, 6))


# ---- The workbook save on entry ------------------------------------------------------------------------


@pytest.fixture
def data_folder(panel, tmp_path, monkeypatch):
    folder = tmp_path / "excel_files"
    folder.mkdir()
    monkeypatch.setattr(panel, "VELQUOR_DATA_DIRECTORY_NAME", str(folder))
    return folder


def saves(xlwings_stand_in):
    return [call for call in xlwings_stand_in.calls if call[0] in ("save", "api.CalculateBeforeSave")]


@pytest.mark.parametrize(
    "fullname, saved_as",
    [
        ("Book1", "{folder}/Book1.xlsx"),  # never saved: into the data folder
        ("{tmp}/on_disk.xlsx", "{tmp}/on_disk.xlsx"),  # saved where it is
        ("Report.v2", "Report.v2"),  # name equal to full name, but with a ".": where it is
    ],
)
def test_entry_saves_the_workbook_without_recalculation_and_returns_the_form(
        make_form, xlwings_stand_in, data_folder, tmp_path, fullname, saved_as):
    wb = xlwings_stand_in.workbook(fullname.format(tmp=tmp_path))
    form = make_form(wb)
    with form as entered:
        assert entered is form
    path = saved_as.format(folder=data_folder, tmp=tmp_path)
    assert saves(xlwings_stand_in) == [("api.CalculateBeforeSave", False), ("save", path),
                                       ("api.CalculateBeforeSave", True)]


def test_a_never_saved_workbook_does_not_overwrite_an_earlier_one(make_form, xlwings_stand_in, data_folder):
    (data_folder / "Book1.xlsx").write_text("earlier")
    (data_folder / "Book1 (2).xlsx").write_text("earlier too")
    with make_form(xlwings_stand_in.workbook("Book1")):
        pass
    assert ("save", f"{data_folder}/Book1 (3).xlsx") in xlwings_stand_in.calls


@pytest.mark.parametrize("earlier", [True, False])
def test_a_failed_save_is_logged_and_the_setting_comes_back(make_form, xlwings_stand_in, workbook, caplog, earlier):
    workbook.app.api.CalculateBeforeSave = earlier
    xlwings_stand_in.calls.clear()
    xlwings_stand_in.fail_at("save")
    with caplog.at_level(logging.WARNING, logger=PANEL_MODULE):
        with make_form() as form:
            assert form.app.api.CalculateBeforeSave is earlier
    assert saves(xlwings_stand_in)[-1] == ("api.CalculateBeforeSave", earlier)
    [record] = caplog.records
    assert workbook.fullname in record.getMessage() and record.exc_info[0] is xlwings_stand_in.StandInFailure


def test_an_interrupted_save_still_restores_the_setting(make_form, workbook, monkeypatch):
    def interrupted(path):
        raise KeyboardInterrupt

    monkeypatch.setattr(workbook, "save", interrupted)
    form = make_form()
    with pytest.raises(KeyboardInterrupt):
        form.__enter__()
    assert workbook.app.api.CalculateBeforeSave is True


def test_the_save_path_must_be_exactly_a_text(make_form):
    form = make_form()
    with pytest.raises(TypeError, match=r"Argument 'path' has incorrect type \(expected str, got Text\)"):
        form._GuidedPanel__save_wb(Text("x.xlsx"))


# ---- The two tables -------------------------------------------------------------------------------------


def test_the_tables_land_in_name_order_whoever_finishes_first(panel, make_form, monkeypatch):
    metrics_done = threading.Event()

    def fetch(table_name):
        if table_name == "exchanges":
            assert metrics_done.wait(10)  # the exchanges table comes back last
            return EXCHANGES
        metrics_done.set()
        return METRICS

    monkeypatch.setattr(panel, "table_fetcher", fetch)
    form = make_form()
    form._get_exchanges_df_and_metrics_df()
    assert form.exchanges_df is EXCHANGES and form.metrics_df is METRICS


def test_a_failed_fetch_opens_no_window(panel, make_form, monkeypatch):
    failure = ConnectionError("service down")
    workers = []

    def fetch(table_name):
        workers.append(threading.current_thread())
        if table_name == "metrics":
            raise failure
        return EXCHANGES

    monkeypatch.setattr(panel, "table_fetcher", fetch)
    form = make_form()
    with pytest.raises(ConnectionError) as raised:
        form.main_loop()
    assert raised.value is failure
    assert not hasattr(form, "exchanges_df") and not hasattr(form, "metrics_df")
    assert not hasattr(form, "option_menu_widgets_dict") and form.root_window.state() == "withdrawn"
    assert workers and not any(worker.is_alive() for worker in workers)  # the pool is gone


# ---- Option menus -----------------------------------------------------------------------------------------


def test_menus_offer_the_full_choices_and_start_empty(menus):
    assert {row: entries(menus.option_menu_widgets_dict[row]["menu"]) for row in menus.option_menu_widgets_dict} == {
        "target": ["CRYPTO", "FX", "NASDAQ", "NYSE", "USA"],
        "metric": ["ES", "GPR", "VTS", "VaR"],
        "short_position": ["FALSE", "TRUE"],
        "confidence_level": ["N/A", "95.0", "99.0"],
    }
    assert all(variable.get() == "" for variable in menus.string_var_instances_dict.values())
    assert menus.target_widget.grid_info()["row"] == 0 and menus.confidence_level_widget.grid_info()["column"] == 1


def test_an_empty_exchanges_table_still_offers_crypto_and_fx(make_form):
    form = make_form()
    form.exchanges_df, form.metrics_df = EXCHANGES.iloc[:0], METRICS
    form.create_option_menu_widgets()
    assert form.choices_dict["target"] == ["CRYPTO", "FX"]


def test_an_empty_metrics_table_fails_the_menu(make_form):
    form = make_form()
    form.exchanges_df, form.metrics_df = EXCHANGES, METRICS.iloc[:0]
    with pytest.raises(TypeError):
        form.create_option_menu_widgets()


def test_a_metric_outside_the_risk_plan_selects_false_and_na_by_itself(menus):
    pick(menus, "metric", "VTS")
    assert values(menus) == {"short_position": "FALSE", "confidence_level": "N/A"}
    assert entries(menus.short_position_widget["menu"]) == ["FALSE"]
    assert entries(menus.confidence_level_widget["menu"]) == ["N/A"]
    assert (menus.metric, menus.short_position, menus.confidence_level) == ("VTS", False, None)


def test_var_offers_both_positions_and_the_real_levels(menus):
    pick(menus, "metric", "VTS")
    pick(menus, "metric", "VaR")
    assert entries(menus.short_position_widget["menu"]) == ["FALSE", "TRUE"]
    assert entries(menus.confidence_level_widget["menu"]) == ["95.0", "99.0"]
    # The earlier position stays; "N/A" is no level of VaR, so the level is empty and cannot be read.
    assert values(menus) == {"short_position": "FALSE", "confidence_level": ""}
    with pytest.raises(ValueError):
        menus.confidence_level
    pick(menus, "short_position", "TRUE")
    pick(menus, "confidence_level", "99.0")
    assert (menus.short_position, menus.confidence_level) == (True, 99.0)


def test_switching_between_risk_plan_metrics_keeps_the_level_and_vts_empties_it(menus):
    pick(menus, "metric", "VaR")
    pick(menus, "confidence_level", "99.0")
    pick(menus, "metric", "ES")
    assert values(menus)["confidence_level"] == "99.0"
    pick(menus, "metric", "VTS")
    pick(menus, "metric", "VaR")
    assert values(menus)["confidence_level"] == ""


def test_picking_the_same_metric_twice_refreshes_to_the_same_result(menus):
    pick(menus, "metric", "VaR")
    pick(menus, "confidence_level", "95.0")
    once = (values(menus), entries(menus.confidence_level_widget["menu"]))
    pick(menus, "metric", "VaR")
    assert (values(menus), entries(menus.confidence_level_widget["menu"])) == once


@pytest.mark.parametrize("metric, risk_plan", [(" es ", True), ("Es", True), ("VaR ", True), ("var", False), ("", False)])
def test_risk_plan_metrics_as_written(menus, metric, risk_plan):
    menus.string_var_instances_dict["metric"].set(metric)
    assert menus.metric == metric and menus.metric_belongs_to_risk_plan is risk_plan
    assert menus.short_position_choices == (["FALSE", "TRUE"] if risk_plan else ["FALSE"])


def test_typed_values_of_unpicked_menus_fail(menus):
    assert (menus.target, menus.metric) == ("", "")
    with pytest.raises(AssertionError):
        menus.short_position
    with pytest.raises(ValueError):
        menus.confidence_level


def test_menu_methods_refuse_wrong_types(menus):
    with pytest.raises(TypeError, match="Argument 'idx' has incorrect type"):
        menus._create_option_menu_widget(True, "target")
    with pytest.raises(TypeError, match="Argument 'choices' has incorrect type"):
        menus._GuidedPanel__update_option_menu_widget("metric", ("VTS",), menus.string_var_instances_dict["metric"])
    with pytest.raises(TypeError, match="Argument 'snake_case_label_name' has incorrect type"):
        menus._infer_choices(None)


# ---- Entries, typed input and the selection --------------------------------------------------------------


@pytest.mark.parametrize("name, text", [("first_issue_day", "YYYY-MM-DD"), ("last_issue_day", "YYYY-MM-DD"),
                                        ("ticker", "Selection")])
def test_entry_defaults(make_form, name, text):
    assert make_form()._default_entry_widget_text(name) == text


@pytest.mark.parametrize(
    "typed, parsed",
    [
        ("Selection", [["GS"]]), ("SELECTION", [["GS"]]), ("Current Selection", [["GS"]]),
        ("selected RANGE", [["GS"]]), (" selection", " selection"), ("AAPL", "aapl"), ("", ""),
    ],
)
def test_typed_input_is_lower_cased_and_keywords_read_the_selection(make_form, workbook, typed, parsed):
    workbook.set_selection("GS")
    assert make_form()._parse_entry_widget_user_input(typed) == parsed


def test_the_selection_comes_as_rows(make_form, workbook):
    form = make_form()
    workbook.set_selection([["GS", 1.0], ["IBM", None]])
    assert form.selection == [["GS", 1.0], ["IBM", None]]
    # A bridge answer that is not a list of rows.
    form.wb = SimpleNamespace(selection=SimpleNamespace(options=lambda **options: SimpleNamespace(value=("GS",))))
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        form.selection


# ---- The real window ---------------------------------------------------------------------------------------


def walk_tab_order(start, count):
    widgets, widget = [start], start
    for _ in range(count - 1):
        widget = widget.tk_focusNext()
        widgets.append(widget)
    return widgets


def test_the_window_rows_defaults_widths_and_tab_order(panel, make_form, monkeypatch):
    monkeypatch.setattr(panel, "table_fetcher", {"exchanges": EXCHANGES, "metrics": METRICS}.get)

    def inspect(form):
        assert form.root_window.title() == "Request" and form.root_window.geometry().startswith("455x306")
        assert form.snake_case_label_names == list(ROWS)
        assert form.label_widgets_width == 20 and form.entry_widgets_width == 24
        for row in ("ticker", "first_issue_day", "last_issue_day"):
            entry = getattr(form, f"{row}_entry_widget")
            assert int(entry["width"]) == 24
        assert (form.ticker_widget.get(), form.first_issue_day, form.last_issue_day) == (
            "Selection", "YYYY-MM-DD", "YYYY-MM-DD")
        rows = [getattr(form, f"{row}_widget") for row in ROWS]
        assert walk_tab_order(rows[0], len(rows)) == rows

    run_window(make_form(), inspect)


def test_the_button_runs_the_action_and_shows_its_error(panel, make_form, monkeypatch, form_class):
    monkeypatch.setattr(panel, "table_fetcher", {"exchanges": EXCHANGES, "metrics": METRICS}.get)
    shown = []
    monkeypatch.setattr(form_class, "show_error_msgbox",
                        classmethod(lambda cls, error, *, parent: shown.append((error, parent))))

    def inspect(form):
        pick(form, "target", "NYSE")
        form.button_widget.invoke()
        assert form.runs == ["NYSE"]
        form.runs.append(None)  # the next press fails inside `_run`
        monkeypatch.setattr(form_class, "_run", lambda self: 1 / 0)
        form.button_widget.invoke()
        assert isinstance(shown[0][0], ZeroDivisionError) and shown[0][1] is form.root_window

    run_window(make_form(), inspect)


@pytest.mark.service
def test_the_data_dump_form_with_the_service_tables(make_form, clean_service, raw_results_cache, display,
                                                    tmp_path, monkeypatch):
    from velquor.velquor.front_end.excel_addin.gui.guided_panel.data_dump_gui import DataDumpGUI

    fetcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.table_fetcher")
    monkeypatch.setattr(fetcher, "PICKLES_DIRECTORY_NAME", str(tmp_path))
    seen = {}

    def inspect(form):
        seen["target"] = entries(form.target_widget["menu"])
        seen["metric"] = entries(form.metric_widget["menu"])
        seen["confidence_level"] = entries(form.confidence_level_widget["menu"])
        rows = [getattr(form, f"{row}_widget") for row in ROWS]
        assert walk_tab_order(rows[0], len(rows)) == rows
        assert [(entry.get(), int(entry["width"])) for entry in rows[2:5]] == [
            ("Selection", 24), ("YYYY-MM-DD", 24), ("YYYY-MM-DD", 24)]
        pick(form, "target", "NYSE")
        pick(form, "metric", "VaR")
        pick(form, "confidence_level", seen["confidence_level"][-1])
        form.root_window.update()
        seen["screenshot"] = screenshot(display, screenshot_folder() / "data_request_form.png")

    run_window(make_form(cls=DataDumpGUI), inspect)
    exchanges = list(fetcher.table_fetcher("exchanges")["short_name"])
    assert seen["target"][:2] == ["CRYPTO", "FX"] and seen["target"][2:] == sorted(exchanges)
    assert "VaR" in seen["metric"] and seen["metric"] == sorted(seen["metric"])
    assert seen["confidence_level"][0] == "N/A" and len(seen["confidence_level"]) > 1


@pytest.mark.service
def test_with_the_service_down_the_form_opens_from_the_copies(make_form, clean_service, clean_control, display,
                                                              tmp_path, monkeypatch):
    from velquor.velquor.front_end.excel_addin.gui.guided_panel.data_dump_gui import DataDumpGUI

    fetcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.table_fetcher")
    copies = tmp_path / "copies"
    copies.mkdir()
    monkeypatch.setattr(fetcher, "PICKLES_DIRECTORY_NAME", str(copies))
    seen = []

    def inspect(form):
        seen.append({row: entries(getattr(form, f"{row}_widget")["menu"])
                     for row in ("target", "metric", "confidence_level")})

    run_window(make_form(cls=DataDumpGUI), inspect)
    clean_control.set_front_door("stopped")
    run_window(make_form(cls=DataDumpGUI), inspect)
    assert sorted(path.name for path in copies.iterdir()) == ["exchanges_df.json", "metrics_df.json"]
    assert len(seen) == 2 and seen[1] == seen[0] and len(seen[0]["confidence_level"]) > 1


# ---- The data folder, made when the module is imported -------------------------------------------------------


def import_in_child(env):
    child = subprocess.run([sys.executable, "-c", f"import {PANEL_MODULE} as m; print(m.VELQUOR_DATA_DIRECTORY_NAME)"],
                           env=env, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    return child.stdout.strip()


def child_env(tmp_path, **settings):
    env = {key: value for key, value in os.environ.items() if key not in ("AppData", "XDG_DATA_HOME")}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    env["HOME"] = str(tmp_path / "home")
    return {**env, **settings}


def test_the_import_makes_the_data_folder_under_appdata_and_leaves_an_existing_one_alone(tmp_path):
    app_data = tmp_path / "AppData"
    expected = app_data / "Velquor" / "excel_files"
    assert import_in_child(child_env(tmp_path, AppData=str(app_data))) == str(expected)
    assert expected.is_dir()
    (expected / "Book1.xlsx").write_text("kept")
    assert import_in_child(child_env(tmp_path, AppData=str(app_data))) == str(expected)
    assert [p.name for p in expected.iterdir()] == ["Book1.xlsx"] and (expected / "Book1.xlsx").read_text() == "kept"


def test_without_appdata_the_user_data_folder_stands_in(tmp_path):
    folder = Path(import_in_child(child_env(tmp_path)))
    assert folder == tmp_path / "home" / ".velquor" / "excel_files" and folder.is_dir()


@pytest.mark.service
def test_the_dump_button_writes_the_requested_book_beside_the_workbook_and_opens_it(
        make_form, clean_service, raw_results_cache, xlwings_stand_in, workbook, tmp_path, monkeypatch):
    import openpyxl

    from velquor.velquor.front_end.excel_addin.gui.guided_panel.data_dump_gui import DataDumpGUI

    fetcher = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.table_fetcher")
    monkeypatch.setattr(fetcher, "PICKLES_DIRECTORY_NAME", str(tmp_path))
    shown = []
    monkeypatch.setattr(DataDumpGUI, "show_error_msgbox", classmethod(lambda cls, error, *, parent: shown.append(error)))
    ticker = clean_service["data"]["nyse_only"][0]
    workbook.set_selection(ticker)

    def inspect(form):
        pick(form, "target", "NYSE")
        pick(form, "metric", "VTS")
        form.button_widget.invoke()  # the ticker entry still reads "Selection"

    run_window(make_form(cls=DataDumpGUI), inspect)
    assert shown == []
    [(_, path)] = [call for call in xlwings_stand_in.calls if call[0] == "books.open"]
    assert Path(path).parent == tmp_path and Path(path).name.startswith("NYSE_VTS_LONG_")
    sheets = openpyxl.load_workbook(path, read_only=True)
    header = next(sheets[sheets.sheetnames[0]].iter_rows(max_row=1, values_only=True))
    assert f"{ticker} - Point forecast" in header
