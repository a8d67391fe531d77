"""The animation form: the crash warning, the ticker and its selection cell, the request under the loading
window, the interval dialog and the animation; end to end on the local service with a real chart."""

from __future__ import annotations

import datetime as dt
import importlib
import time

import matplotlib.pyplot as plt
import pandas as pd
import pytest
from tkinter import simpledialog

import velquor
from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook
from velquor.velquor.front_end.excel_addin.gui.gif import GifManager
from velquor.velquor.front_end.excel_addin.gui.guided_panel.motion_panel import MotionPanel
from tests.support.display import (screenshot, screenshot_folder, visible_windows_of_size, wait_for, window_opacity)

motion_panel_module = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.motion_panel")
guided_panel_module = importlib.import_module("velquor.velquor.front_end.excel_addin.gui.guided_panel.guided_panel")

pytestmark = pytest.mark.display

MESSAGE_BOX = ".__tk__messagebox"  # where Tk puts a message box whose parent is the root window
WATCHDOG_MS = 60_000


# ---- Running a form from a test -----------------------------------------------------------------

def run_in_form(form, body):
    """Runs the form's main loop and, once its window is up, `body(form)`; then closes the loop and returns
    what `body` returned (or raises what it raised). A watchdog destroys the window should anything hang."""
    outcome = {}

    def step():
        try:
            outcome["value"] = body(form)
        except BaseException as error:  # handed back to the test below
            outcome["error"] = error
        finally:
            form.root_window.quit()

    form.root_window.after(10, step)
    form.root_window.after(WATCHDOG_MS, form.root_window.destroy)
    form.main_loop()
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def answer_message_box(root, button, seen, polls=400):
    """Once a message box shows on `root`, records its title and text in `seen` and presses `button`."""
    def poll(remaining):
        if int(root.tk.call("winfo", "exists", MESSAGE_BOX)):
            seen.append((root.tk.call("wm", "title", MESSAGE_BOX), str(root.tk.call(f"{MESSAGE_BOX}.msg", "cget", "-text")),
                         root.state()))
            root.tk.call(f"{MESSAGE_BOX}.{button}", "invoke")
        elif remaining:
            root.after(50, poll, remaining - 1)
    root.after(50, poll, polls)


def answer_interval_dialog(root, answer, seen, polls=400):
    """Once the interval dialog shows, records it in `seen`, then types `answer` and presses OK (None: Cancel)."""
    def poll(remaining):
        dialogs = [w for w in root.winfo_children() if isinstance(w, simpledialog._QueryInteger)]
        if dialogs:
            dialog, = dialogs
            seen.append((dialog.title(), dialog.minvalue, dialog.entry.get()))
            if answer is None:
                dialog.cancel()
            else:
                dialog.entry.delete(0, "end")
                dialog.entry.insert(0, str(answer))
                dialog.ok()
        elif remaining:
            root.after(50, poll, remaining - 1)
    root.after(50, poll, polls)


def fill_in(form, *, target="NYSE", metric="VTS", ticker="Selection", first="YYYY-MM-DD", last="YYYY-MM-DD"):
    """Picks the target and the metric from their menus (the metric narrows the other two) and types the entries."""
    form.target_widget["menu"].invoke(target)
    form.metric_widget["menu"].invoke(metric)
    for entry, text in ((form.ticker_widget, ticker), (form.first_issue_day_widget, first),
                        (form.last_issue_day_widget, last)):
        entry.delete(0, "end")
        entry.insert(0, text)


# ---- Fixtures -----------------------------------------------------------------------------------

@pytest.fixture
def offline_tables(monkeypatch):
    """The form's two lookup tables without the service; records the fetched names."""
    fetched = []
    tables = {
        "exchanges": pd.DataFrame({"short_name": ["NASDAQ", "NYSE", "USA"]}, dtype=object),
        "metrics": pd.DataFrame({"short_name": ["VTS", "VaR"], "name": ["Volatility", "Value at risk"],
                                 "applicable_to_log_returns": [True, True], "confidence_level": [None, 95.0]},
                                dtype=object),
    }
    monkeypatch.setattr(guided_panel_module, "table_fetcher", lambda name: fetched.append(name) or tables[name])
    return fetched


@pytest.fixture
def workbook(xlwings_stand_in):
    return xlwings_stand_in.workbook("Book1", xlwings_stand_in.App())


@pytest.fixture
def form(display, workbook):
    with MotionPanel(workbook) as entered:
        yield entered


class FakeBook:
    """A forecast book that records how it is animated."""

    def __init__(self):
        self.animations = []

    def animate(self, **keywords):
        self.animations.append(keywords)
        return "animation object"


@pytest.fixture
def requests(monkeypatch):
    """Replaces the public `get`: records its keywords and returns a FakeBook, or raises `failure`."""
    class Requests(list):
        failure = None
        book = FakeBook()

    made = Requests()

    def get(**keywords):
        made.append(keywords)
        if made.failure:
            raise made.failure
        return made.book

    monkeypatch.setattr(velquor, "get", get, raising=False)
    return made


@pytest.fixture
def loading_windows(monkeypatch):
    """Every loading-window manager the form makes, kept for inspection."""
    made = []

    class Recorded:
        def __init__(self):
            made.append(GifManager())

        def __enter__(self):
            return made[-1].__enter__()

        def __exit__(self, *exc_info):
            return made[-1].__exit__(*exc_info)

    monkeypatch.setattr(motion_panel_module, "GifManager", Recorded)
    return made


# ---- Constants ----------------------------------------------------------------------------------

def test_the_form_s_constants():
    assert (MotionPanel.TITLE, MotionPanel.BUTTON_NAME) == ("Data Animation", "Animate")
    assert MotionPanel.LABEL_NAMES == ("Target", "Metric", "Ticker", "First issue day", "Last issue day",
                                       "Short position", "Confidence level")
    assert MotionPanel.SUCCESSFULLY_CALLED_vq_plot is False


# ---- The crash warning --------------------------------------------------------------------------

@pytest.mark.parametrize("flag, answer, runs", [(False, None, True), (True, "yes", True), (True, "no", False)])
def test_the_crash_warning_decides_whether_the_form_runs(form, offline_tables, monkeypatch, flag, answer, runs):
    monkeypatch.setattr(MotionPanel, "SUCCESSFULLY_CALLED_vq_plot", flag)
    seen = []
    if answer:
        answer_message_box(form.root_window, answer, seen)
    else:
        monkeypatch.setattr(motion_panel_module, "askyesno", lambda **k: pytest.fail("asked"))

    def close_once_built(remaining=400):
        if hasattr(form, "button_widget"):
            form.root_window.quit()
        elif remaining:
            form.root_window.after(50, close_once_built, remaining - 1)

    close_once_built()
    form.main_loop()
    if answer:
        (title, text, state_while_asked), = seen
        assert title == "Potential Microsoft Excel Crash"
        assert text == ("\n            Running this VBA macro from an Excel instance which"
                        "\n            has already called the function 'vq_plot' might crash it."
                        "\n\n            Are you sure you want to take the risk and continue?\n        ")
        assert state_while_asked == "withdrawn" and form.root_window.state() == "normal"
    assert offline_tables == (["exchanges", "metrics"] if runs else [])
    assert hasattr(form, "button_widget") is runs


# ---- The ticker ---------------------------------------------------------------------------------

@pytest.mark.parametrize("typed, cell, expected", [
    ("AAPL", "IBM", "aapl"),
    ("Selection", "GS", "GS"),
    ("CURRENT selection", "gs", "gs"),
    (" selection", "GS", " selection"),
    ("Selection", None, None),
    ("selected range", 3.0, TypeError("Expected str, got float")),
])
def test_the_ticker_is_the_typed_text_or_the_selected_cell(form, offline_tables, workbook, typed, cell, expected):
    workbook.set_selection([[cell, "ignored"], ["ignored", "ignored"]])

    def read(form):
        fill_in(form, ticker=typed)
        return form.ticker

    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match=str(expected)):
            run_in_form(form, read)
    else:
        assert run_in_form(form, read) == expected


# ---- The button ---------------------------------------------------------------------------------

@pytest.mark.parametrize("answer, interval", [(150, 150), (None, None)])
def test_the_book_is_requested_under_the_loading_window_then_animated(form, offline_tables, requests, loading_windows,
                                                                     answer, interval):
    seen = []

    def press(form):
        fill_in(form, target="NYSE", metric="VTS", ticker="IBM", first="2026-12-01", last="2026-12-11")
        answer_interval_dialog(form.root_window, answer, seen)
        form.button_widget.invoke()

    run_in_form(form, press)
    assert requests == [dict(target="NYSE", metric="VTS", tickers="ibm", first_issue_day="2026-12-01",
                             last_issue_day="2026-12-11", short_position=False, confidence_level=None)]
    assert seen == [("Animation Interval", 100, "200")]
    assert requests.book.animations == [dict(interval=interval, blit=False)]
    assert form.animation == "animation object"
    manager, = loading_windows
    assert manager.process.exitcode is not None


@pytest.mark.parametrize("cell, failure, message", [
    ("IBM", LookupError("the service is away"), "the service is away"),
    (None, None, "No ticker to animate: the selected cell is empty. Type a ticker or select a cell that holds one."),
])
def test_a_refused_or_failed_request_reaches_the_user_after_the_loading_window_closed(
        form, offline_tables, workbook, requests, loading_windows, monkeypatch, cell, failure, message):
    requests.failure = failure
    workbook.set_selection(cell)
    monkeypatch.setattr(motion_panel_module, "askinteger", lambda *a, **k: pytest.fail("interval asked"))
    boxes = []

    def press(form):
        fill_in(form)
        answer_message_box(form.root_window, "ok", boxes)
        form.button_widget.invoke()

    run_in_form(form, press)
    (title, text, _), = boxes
    assert text == message
    assert len(requests) == (1 if failure else 0)
    manager, = loading_windows
    assert manager.process.exitcode is not None
    assert not hasattr(form, "animation")


# ---- End to end on the local service ------------------------------------------------------------

@pytest.fixture
def tk_charts():
    """Charts in real Tk windows for the test; every figure is closed afterwards."""
    previous = plt.get_backend()
    plt.switch_backend("TkAgg")
    yield
    plt.close("all")
    plt.switch_backend(previous)


@pytest.fixture
def analyst_on_the_service(service_config, clean_control, monkeypatch):
    """Requests go to the local service as a user whose plan covers every metric; empty caches."""
    from velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer import QueryPointer
    from velquor.velquor.back_end.api_config import APIConfig

    monkeypatch.setattr(QueryPointer, "cache", {})
    ForecastBook._clear_cache(sleep_duration=0)
    user = service_config["local_service"]["ordinary_user"]
    APIConfig.set_credentials(user["name"], user["api_key"])
    yield service_config["local_service"]["data"]
    ForecastBook._clear_cache(sleep_duration=0)


def watch_the_chart(root, seen, frames_wanted=4, polls=600):
    """Once the chart plays, records the frame texts it shows until `frames_wanted` differ, saves a
    screenshot, then closes the chart."""
    def poll(remaining):
        figures = [plt.figure(number) for number in plt.get_fignums()]
        artists = [t for f in figures for t in [*f.texts, *(t for ax in f.axes for t in ax.texts)]]
        texts = [t.get_text() for t in artists if t.get_text().startswith("Issue day @ ")]
        if texts and texts[-1] not in seen["frames"]:
            seen["frames"].append(texts[-1])
        if len(seen["frames"]) >= frames_wanted or not remaining:
            seen["shot"] = screenshot(seen["display"], screenshot_folder() / "animation_playing.png")
            plt.close("all")
        else:
            root.after(50, poll, remaining - 1)
    root.after(50, poll, polls)


@pytest.mark.service
def test_the_animation_form_end_to_end(display, analyst_on_the_service, tk_charts, workbook, monkeypatch):
    data = analyst_on_the_service
    ticker = data["nyse_only"][0]
    last = dt.date.fromisoformat(data["last_issue_day"])
    first = last - dt.timedelta(days=14)
    real_get = velquor.get
    seen = {"display": display, "frames": [], "interval": []}

    def get_while_watching(**keywords):
        # The loading window must be up while the book is fetched.
        seen["loading"] = wait_for(lambda: visible_windows_of_size(display, 150, 150))
        if seen["loading"]:
            seen["opacity"] = window_opacity(display, seen["loading"][0])
            time.sleep(0.5)  # for the picture: the window shows before its first frame is drawn
            screenshot(display, screenshot_folder() / "loading_during_request.png")
        seen["book"] = real_get(**keywords)
        return seen["book"]

    monkeypatch.setattr(velquor, "get", get_while_watching)

    def press(form):
        fill_in(form, target="NYSE", metric="VTS", ticker=ticker.lower(), first=first.isoformat(), last=last.isoformat())
        answer_interval_dialog(form.root_window, 150, seen["interval"])
        watch_the_chart(form.root_window, seen)
        form.button_widget.invoke()

    with MotionPanel(workbook) as form:
        run_in_form(form, press)
    assert seen["loading"] and seen["opacity"] == pytest.approx(0.3, abs=1e-6)
    assert not visible_windows_of_size(display, 150, 150)
    book = seen["book"]
    assert list(book.tickers) == [ticker] and len(book.issue_days) >= 5, book.issue_days
    assert seen["interval"] == [("Animation Interval", 100, "200")]
    assert form.animation._interval == 150
    assert len(seen["frames"]) >= 4 and all(text.startswith("Issue day @ ") for text in seen["frames"])
    assert set(seen["frames"]) <= {f"Issue day @ {day}" for day in book.issue_days}
