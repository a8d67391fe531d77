"""The README's main job on the local service: the table printed, the workbook and the chart written."""

from __future__ import annotations

import importlib.util
from pathlib import Path

import openpyxl
import pytest
from PIL import Image

pytestmark = pytest.mark.service

MAIN_JOB = Path(__file__).resolve().parents[2] / "scripts" / "main_job.py"


@pytest.fixture
def main_job(tmp_path, monkeypatch):
    spec = importlib.util.spec_from_file_location("main_job", MAIN_JOB)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    monkeypatch.setattr(module, "OUTPUT_FOLDER", tmp_path)
    return module


def test_the_main_job_prints_the_table_and_writes_workbook_and_chart(service, data, main_job, tmp_path, capsys):
    main_job.main()
    printed = capsys.readouterr().out
    tickers = sorted(set(data["tickers"]["NASDAQ"]) | set(data["tickers"]["NYSE"]))[:6]
    assert all(f"{ticker} - Point forecast" in printed for ticker in tickers)

    workbook = openpyxl.load_workbook(tmp_path / "outlook.xlsx", read_only=True)
    assert workbook.sheetnames == [data["last_issue_day"]]
    header = next(workbook.active.iter_rows(max_row=1, values_only=True))
    assert list(header) == ["Forecasted date", "Time horizon in years"] + [f"{t} - Point forecast" for t in tickers]
    workbook.close()

    with Image.open(tmp_path / f"{tickers[0]}-animation-last-frame.png") as chart:
        assert chart.size == (640, 480)
        assert len(chart.getcolors(maxcolors=1 << 16) or range(1 << 16)) > 4, "the chart is not blank"
