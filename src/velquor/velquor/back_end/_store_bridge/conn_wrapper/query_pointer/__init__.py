"""The caching cursor, its row types and the raw-results cache."""

from . import sql_query_raw_results_cache
from .query_pointer import QueryPointer

__all__ = ["QueryPointer", "sql_query_raw_results_cache"]
