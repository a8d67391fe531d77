"""Merging two exchange books with `+`."""

from __future__ import annotations

import pytest

from velquor.velquor.back_end.api_config import APIConfig

from .conftest import DAY_1, chunk, make_book


def exchange_book(target, tickers, offset=0.0):
    return make_book({ticker: {DAY_1: chunk(DAY_1, 2, offset=offset)} for ticker in tickers}, target=target)


@pytest.mark.parametrize("sorting, tickers", [(False, ["A", "C", "B"]), (True, ["A", "B", "C"])])
def test_the_right_books_tickers_follow_and_its_data_wins(monkeypatch, sorting, tickers):
    monkeypatch.setattr(APIConfig, "allow_tickers_sorting", sorting)
    nasdaq, nyse = exchange_book("NASDAQ", ["A", "C"]), exchange_book("NYSE", ["B", "C"], offset=5.0)
    right_state = (list(nyse.tickers), dict(nyse._data))
    merged = nasdaq + nyse
    assert merged is nasdaq and merged.tickers == tickers and list(merged._data) == tickers
    assert merged._data["C"] is nyse._data["C"] and merged.target == "NASDAQ"
    assert (nyse.tickers, nyse._data) == right_state


def test_tickers_already_on_the_left_leave_the_list_as_it_was(monkeypatch):
    monkeypatch.setattr(APIConfig, "allow_tickers_sorting", False)
    left, right = exchange_book("NYSE", ["B", "A"]), exchange_book("NASDAQ", ["A"], offset=1.0)
    left += right
    assert left.tickers == ["B", "A"] and left._data["A"] is right._data["A"]


def test_two_ticker_listings_are_always_sorted(monkeypatch):
    monkeypatch.setattr(APIConfig, "allow_tickers_sorting", False)
    left = make_book(None, tickers=["Z", "M"], issue_days=[DAY_1], target="NASDAQ", metric=None, mapped=None)
    right = make_book(None, tickers=["B", "M"], issue_days=[DAY_1], target="NYSE", metric=None, mapped=None)
    left + right
    assert left.tickers == ["B", "M", "Z"] and left._data is None


@pytest.mark.parametrize("left_target, right_target", [("USA", "NYSE"), ("NASDAQ", "FX"), ("CRYPTO", "USA")])
def test_a_book_of_another_target_is_refused_before_any_change(left_target, right_target):
    left, right = exchange_book(left_target, ["A"]), exchange_book(right_target, ["B"])
    state = dict(vars(left))
    with pytest.raises(AssertionError) as caught:
        left + right
    assert caught.value.args == () and vars(left) == state and vars(left)["tickers"] is state["tickers"]


def test_the_merge_leaves_the_shared_dictionary_alone():
    """Books of one request share a dictionary with the cache; the merged book leaves it."""
    left, right = exchange_book("NASDAQ", ["A"]), exchange_book("NYSE", ["B"])
    sibling = make_book({})
    sibling.__dict__ = shared = vars(left)
    tickers, data = shared["tickers"], shared["_data"]
    left + right
    assert vars(sibling) is shared and shared["tickers"] is tickers and tickers == ["A"] and list(data) == ["A"]
    assert vars(left) is not shared and left._data["A"] is data["A"]
