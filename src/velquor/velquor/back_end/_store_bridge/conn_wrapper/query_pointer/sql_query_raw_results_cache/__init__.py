"""Stand-in for the platform's cache of raw query results, kept on disk between runs."""

from .manager import Cache_type, load_cache, save_cache_to_persistent_disk

__all__ = ["Cache_type", "load_cache", "save_cache_to_persistent_disk"]
