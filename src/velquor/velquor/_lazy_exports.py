"""Names that a package initialiser re-exports but loads at their first access.

A package whose re-exported names bring in heavy libraries keeps its own import cheap this way: the
name's module is imported when the name is first read, and the name is then kept in the package.
"""

import sys
from importlib import import_module
from typing import Callable, Dict, List, Tuple


def lazy_exports(package: str, homes: Dict[str, str]) -> Tuple[Callable[[str], object], Callable[[], List[str]]]:
    """The `__getattr__` and `__dir__` of `package`, whose names in `homes` load from the module named there."""
    package_globals = vars(sys.modules[package])

    def __getattr__(name: str):
        home = homes.get(name)
        if home is None:
            raise AttributeError(f"module {package!r} has no attribute {name!r}")
        value = getattr(import_module(home), name)
        package_globals[name] = value
        return value

    def __dir__():
        return sorted({*package_globals, *homes})

    return __getattr__, __dir__
