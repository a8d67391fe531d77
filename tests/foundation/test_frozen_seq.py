"""FrozenSeq: a list usable as a dictionary key."""

import copy
import pickle

import pytest

from velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq import FrozenSeq, construct_frozen_seq


class Derived(FrozenSeq):
    """A subclass at module level, so that pickle can find it."""


def test_equal_items_in_the_same_order_meet_as_keys():
    a, b = FrozenSeq(["GS", "IBM"]), FrozenSeq(["GS", "IBM"])
    assert a == b and hash(a) == hash(b) == hash("GS,IBM")
    assert {a: 1}[b] == 1
    assert FrozenSeq(["IBM", "GS"]) != a and hash(FrozenSeq(["IBM", "GS"])) == hash("IBM,GS")


@pytest.mark.parametrize(
    "left, right, equal, unequal",
    [
        (FrozenSeq(["A"]), ["A"], False, False),
        (["A"], FrozenSeq(["A"]), False, False),
        (FrozenSeq(["A"]), Derived(["A"]), False, False),
        (Derived(["A"]), FrozenSeq(["A"]), False, False),
        (FrozenSeq(["A"]), FrozenSeq(["A", "B"]), False, True),
        (FrozenSeq([]), FrozenSeq([]), True, False),
        (FrozenSeq([1, 2]), FrozenSeq([1, 2]), True, False),
        (FrozenSeq(["A"]), ("A",), False, True),
    ],
)
def test_equality_requires_the_exact_class(left, right, equal, unequal):
    assert (left == right) is equal
    assert (left != right) is unequal


class Comparisons:
    """An item that records every `!=` asked of it and answers with `differs`."""

    def __init__(self, log, differs):
        self.log, self.differs = log, differs

    def __ne__(self, other):
        self.log.append(other is self)
        return self.differs


def test_equality_asks_every_pair_even_the_same_object():
    nan = float("nan")
    assert not FrozenSeq([nan]) == FrozenSeq([nan])
    log = []
    same = Comparisons(log, differs=False)
    assert FrozenSeq([same, same]) == FrozenSeq([same, same]) and log == [True, True]


def test_a_failing_comparison_of_two_items_propagates():
    class Refuses:
        def __ne__(self, other):
            raise ZeroDivisionError("no comparison")

    item = Refuses()
    with pytest.raises(ZeroDivisionError, match="no comparison"):
        FrozenSeq([item]) == FrozenSeq([item])


def test_ordering_is_the_lists_own():
    assert FrozenSeq(["A"]) < FrozenSeq(["B"])
    assert FrozenSeq(["A"]) <= ["A"]


def test_nested_lists_hash_like_their_joined_items():
    flat, nested, joined = FrozenSeq(["GS", "IBM"]), FrozenSeq([["GS", "IBM"]]), FrozenSeq(["GS,IBM"])
    assert hash(flat) == hash(nested) == hash(joined) == hash("GS,IBM")
    assert flat != nested and nested != joined and flat != joined
    assert hash(FrozenSeq([])) == hash("")


def test_hash_follows_the_current_items():
    seq = FrozenSeq(["GS"])
    before = hash(seq)
    seq.append("IBM")
    assert hash(seq) != before and hash(seq) == hash("GS,IBM")


@pytest.mark.parametrize("items", [[1, 2], [["A", ["B"]]]])
def test_unjoinable_items_cannot_be_hashed(items):
    seq = FrozenSeq(items)
    with pytest.raises(TypeError):
        hash(seq)
    assert list(seq) == items


@pytest.mark.parametrize("items", [("A",), None, FrozenSeq(["A"]), "A"])
def test_only_exact_lists_are_accepted(items):
    # Extension types are named by their full dotted name, as the C API reports them.
    given = type(items).__name__ if type(items).__module__ == "builtins" else f"{type(items).__module__}.{type(items).__name__}"
    message = f"Argument 'items' has incorrect type (expected list, got {given})"
    with pytest.raises(TypeError) as failure:
        FrozenSeq(items)
    assert str(failure.value) == message
    if items is not None:
        with pytest.raises(TypeError):
            construct_frozen_seq(items)


def test_construction_copies_the_items():
    items = ["GS"]
    seq = FrozenSeq(items=items)
    items.append("IBM")
    assert seq == FrozenSeq(["GS"]) and seq[0] is items[0]
    assert construct_frozen_seq(None) is None
    assert type(construct_frozen_seq(["A"])) is FrozenSeq


@pytest.mark.parametrize("duplicate", [lambda seq: pickle.loads(pickle.dumps(seq)), copy.copy, copy.deepcopy])
@pytest.mark.parametrize("cls", [FrozenSeq, Derived])
def test_pickling_and_copying_keep_class_and_items(duplicate, cls):
    original = cls(["GS", ["A", "B"]])
    clone = duplicate(original)
    assert type(clone) is cls and clone == original and clone is not original
