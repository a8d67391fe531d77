"""Errors that log a debug record when built."""
