"""The road to the service's database: connection factory, certificate bundle and caching cursor."""

from .pickle_files import conditionally_clean_up_pickle_files
from .store_bridge import connect

__all__ = ["conditionally_clean_up_pickle_files", "connect"]
