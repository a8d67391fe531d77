"""Child interpreters for tests whose fault is a crash or a hang of the whole process."""

from __future__ import annotations

import subprocess
import sys
import textwrap
from pathlib import Path
from typing import List

REPOSITORY = Path(__file__).resolve().parents[2]


def exit_statuses(code: str, runs: int, timeout: float = 120.0) -> List[subprocess.CompletedProcess]:
    """Runs `code` in `runs` fresh interpreters at once, from the repository's root (so that `tests` imports),
    and gives back each finished run; a run that outlives `timeout` fails the test."""
    children = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=REPOSITORY,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(runs)]
    finished = []
    try:
        for child in children:
            stdout, stderr = child.communicate(timeout=timeout)
            finished.append(subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr))
    finally:
        for child in children:
            child.kill()
            child.wait()
    return finished
