"""The database connection's holder and its helpers."""

from .link_holder import LinkHolder
from .types import String

__all__ = ["LinkHolder", "String"]
