"""The road to the service's database: connection factory, certificate bundle and caching cursor."""

from .store_bridge import connect

__all__ = ["connect"]
