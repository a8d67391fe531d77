"""The interpreter that localservice/up and localservice/down run on."""

from __future__ import annotations

import os
import shutil
import subprocess

import pytest

from localservice import layout


@pytest.mark.parametrize("python, with_venv, chosen", [
    (None, True, ".venv/bin/python"),   # what scripts/setup made, which has the drivers
    (None, False, "python3"),
    ("/opt/other/python", True, "/opt/other/python"),
])
def test_the_scripts_run_on_the_set_ups_interpreter_unless_told_otherwise(tmp_path, python, with_venv, chosen):
    (tmp_path / "localservice").mkdir()
    shutil.copy(layout.PACKAGE_DIR / "interpreter.sh", tmp_path / "localservice")
    if with_venv:
        (tmp_path / ".venv" / "bin").mkdir(parents=True)
        (tmp_path / ".venv" / "bin" / "python").write_text("#!/bin/sh\n")
        (tmp_path / ".venv" / "bin" / "python").chmod(0o755)
    environment = {key: value for key, value in os.environ.items() if key != "PYTHON"}
    if python:
        environment["PYTHON"] = python
    shown = subprocess.run(["bash", "-c", "source localservice/interpreter.sh && echo \"$PYTHON\""], cwd=tmp_path,
                           env=environment, capture_output=True, text=True, check=True)
    assert shown.stdout.strip() == chosen
