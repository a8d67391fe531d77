"""The request cache and the argument that never splits its entries."""

from velquor.velquor.back_end.forecast_book._cache.aging_memo import AgingMemo
from velquor.velquor.back_end.forecast_book._cache.memo_bypass import MemoBypass

__all__ = ["AgingMemo", "MemoBypass"]
