"""Stand-in for the platform's sequence functions used to read ticker arguments."""

from typing import Iterable, List, TypeVar, Union

T = TypeVar("T")

# The iterable forms of a tickers argument: texts, or iterables of texts (worksheet rows).
COMPOUND_TYPE = Union[Iterable[str], Iterable[Iterable[str]]]


def flat_list(items: COMPOUND_TYPE) -> List[str]:
    """The texts of `items` in order; a text item is taken whole, any other item contributes its own items."""
    flat: List[str] = []
    for item in items:
        if isinstance(item, str):
            flat.append(item)
        else:
            flat.extend(item)
    return flat


def remove_duplicates(items: List[T]) -> List[T]:
    """Each distinct item once, in the order of its first appearance."""
    return list(dict.fromkeys(items))


__all__ = ["COMPOUND_TYPE", "flat_list", "remove_duplicates"]
