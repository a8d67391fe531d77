"""The velquor package proper. Every module that holds its logic is a compiled extension module."""

__version__ = "0.1.0"
