"""The main job: a request as a user makes it, through velquor's public functions.

Run by scripts/run-main against the local service (VELQUOR_SETTINGS_FILE names its settings), as
the community account. It lists the composite US target's tickers, prints the point forecasts of a
few of them on the latest issue day (`outlook_table`), writes the workbook of the same request
(the forecast book's dump) and saves a chart of one ticker: the last frame of the book's animation
over the last two weeks of issue days, with its 95% confidence bands.
"""

import datetime as dt
import os
from pathlib import Path

import openpyxl
import pandas as pd

import velquor as vq

OUTPUT_FOLDER = Path(os.environ.get("VELQUOR_MAIN_JOB_OUTPUT", Path(__file__).resolve().parents[1] / "build" / "main-job"))
TARGET, METRIC = "US", "VTS"
CHART_DAYS = dt.timedelta(days=14)


def pick_tickers(count: int = 6):
    """A few tickers of the composite US target, as a user would pick them from the listing."""
    listed = vq.roster_symbols(TARGET)
    print(f"{len(listed)} tickers are listed for {TARGET!r} on the latest issue day: {', '.join(listed)}\n")
    return listed[:count]


def print_outlook(tickers) -> None:
    table = vq.outlook_table(target=TARGET, metric=METRIC, tickers=tickers)
    with pd.option_context("display.width", 200, "display.max_columns", None, "display.float_format", "{:.4f}".format):
        print(f"outlook_table(target={TARGET!r}, metric={METRIC!r}, tickers={tickers}):\n{table}\n")


def write_workbook(tickers) -> Path:
    """The same request as the table, as `get` returns it, dumped to a workbook (one sheet per issue day)."""
    book = vq.get(target=TARGET, metric=METRIC, tickers=tickers)
    path = Path(book.dump_all_point_forecasts_to_excel(str(OUTPUT_FOLDER / "outlook.xlsx")))
    workbook = openpyxl.load_workbook(path, read_only=True)
    print(f"Workbook: {path} (sheets: {', '.join(workbook.sheetnames)})")
    workbook.close()
    return path


def save_chart(ticker: str, last_issue_day: dt.date) -> Path:
    """The animation of one ticker over two weeks of issue days; its last frame is saved as a picture."""
    import matplotlib

    matplotlib.use("Agg")  # the chart is written to a file; no window is opened
    book = vq.get(target=TARGET, metric=METRIC, tickers=ticker, first_issue_day=last_issue_day - CHART_DAYS,
                  last_issue_day=last_issue_day)
    animation = book.animate(ticker, repeat=False)
    # The frame of the latest issue day, drawn by hand since no window plays the animation here;
    # the flag tells matplotlib that the animation was rendered, so it does not warn when it goes.
    animation._draw_frame(len(book.issue_days) - 1)
    animation._draw_was_started = True
    path = OUTPUT_FOLDER / f"{ticker}-animation-last-frame.png"
    animation._fig.savefig(path)
    print(f"Chart:    {path} ({ticker}, issue days {book.issue_days[0]} to {book.issue_days[-1]})")
    return path


def main() -> None:
    OUTPUT_FOLDER.mkdir(parents=True, exist_ok=True)
    tickers = pick_tickers()
    print_outlook(tickers)
    write_workbook(tickers)
    latest = vq.get(target=TARGET, metric=METRIC, tickers=tickers[:1]).issue_days[-1]
    save_chart(tickers[0], latest)


if __name__ == "__main__":
    main()
