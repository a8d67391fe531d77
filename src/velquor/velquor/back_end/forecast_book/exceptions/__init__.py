"""Errors of the forecast books."""
