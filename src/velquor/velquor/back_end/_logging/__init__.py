"""Logging: the remote log sink and the platform's logging decorators."""
