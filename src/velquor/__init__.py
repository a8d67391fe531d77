"""velquor: point forecasts and standard errors of listed securities from the velquor service."""

from velquor.velquor import __version__

__all__ = ["__version__"]
