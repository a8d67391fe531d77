"""The velquor package proper. Every module that holds its logic is a compiled extension module."""

from velquor.velquor.version import __version__
