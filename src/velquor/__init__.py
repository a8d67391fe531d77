"""velquor: point forecasts and standard errors of listed securities from the velquor service.

The public functions are loaded at their first use: they bring in the forecast book with its
statistics and plotting libraries, which `import velquor` alone should not pay for.
"""

from importlib import import_module

from velquor.velquor import __version__

_PUBLIC_FUNCTIONS = {
    "get": "velquor.velquor.front_end.get",
    "outlook_table": "velquor.velquor.front_end.outlook_table",
    "roster_symbols": "velquor.velquor.front_end.roster_symbols",
}

__all__ = ["__version__", *_PUBLIC_FUNCTIONS]


def __getattr__(name: str):
    module = _PUBLIC_FUNCTIONS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    function = getattr(import_module(module), name)
    globals()[name] = function
    return function


def __dir__():
    return sorted({*globals(), *_PUBLIC_FUNCTIONS})
