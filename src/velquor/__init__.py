"""velquor: point forecasts and standard errors of listed securities from the velquor service.

The public functions are loaded at their first use: they bring in the forecast book with its
statistics and plotting libraries, which `import velquor` alone should not pay for.
"""

from velquor.velquor import __version__
from velquor.velquor._lazy_exports import lazy_exports

_PUBLIC_FUNCTIONS = {
    "get": "velquor.velquor.front_end.get",
    "outlook_table": "velquor.velquor.front_end.outlook_table",
    "roster_symbols": "velquor.velquor.front_end.roster_symbols",
}

__all__ = ["__version__", *_PUBLIC_FUNCTIONS]
__getattr__, __dir__ = lazy_exports(__name__, _PUBLIC_FUNCTIONS)
