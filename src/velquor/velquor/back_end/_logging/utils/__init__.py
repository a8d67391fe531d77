"""Helpers of the package's logging."""
