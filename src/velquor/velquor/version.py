"""Stand-in for the platform's `version` module: the installed package's version text."""

__version__ = "0.1.0"
