"""Errors of the database connection."""
