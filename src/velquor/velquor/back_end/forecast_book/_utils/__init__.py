"""Forecast-book helpers: text functions and friends."""
