"""Request-reader helpers."""
