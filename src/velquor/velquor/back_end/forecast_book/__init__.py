"""Forecast books and what they are built from."""
