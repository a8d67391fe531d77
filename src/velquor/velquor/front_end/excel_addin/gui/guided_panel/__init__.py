"""The data-request forms."""
