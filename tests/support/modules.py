"""The package's extension modules, as the build lists them (src/modules.cmake)."""

from __future__ import annotations

import re
from pathlib import Path
from typing import List

REPOSITORY = Path(__file__).resolve().parents[2]
MODULES_FILE = REPOSITORY / "src" / "modules.cmake"


def extension_module_names() -> List[str]:
    """The dotted name of every module the build makes, in the order it lists them."""
    return re.findall(r"^\s*velquor_add_(?:error_)?module\(\s*([\w.]+)\s*\)", MODULES_FILE.read_text(), flags=re.MULTILINE)
