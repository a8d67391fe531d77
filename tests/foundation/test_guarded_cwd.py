"""GuardedCwd: a block in another directory, then back to the directory the guard was made in."""

import os
import threading

import pytest

from velquor.velquor.back_end._utils.guarded_cwd import GuardedCwd


@pytest.fixture
def folders(tmp_path, monkeypatch):
    names = {name: tmp_path / name for name in ("a", "b", "target")}
    for path in names.values():
        path.mkdir()
    (names["a"] / "inner").mkdir()
    monkeypatch.chdir(names["a"])
    return names


def test_returns_to_the_directory_current_at_construction(folders):
    guard = GuardedCwd(str(folders["target"]))
    os.chdir(folders["b"])
    with guard as bound:
        assert bound is None
        assert os.getcwd() == str(folders["target"])
    assert os.getcwd() == str(folders["a"])
    assert guard.original_cwd == str(folders["a"]) and guard.target_directory_name == str(folders["target"])


def test_relative_target_is_taken_at_entering(folders):
    with GuardedCwd("inner"):
        assert os.getcwd() == str(folders["a"] / "inner")
    assert os.getcwd() == str(folders["a"])


def test_an_error_in_the_block_still_restores_and_releases(folders):
    guard = GuardedCwd(str(folders["target"]))
    for _ in range(2):
        with pytest.raises(KeyError):
            with guard:
                raise KeyError
        assert os.getcwd() == str(folders["a"])
        assert not guard.lock.locked()


def test_a_failed_change_does_not_keep_later_entries_waiting(folders):
    guard = GuardedCwd(str(folders["a"] / "missing"))
    with pytest.raises(FileNotFoundError):
        with guard:
            pytest.fail("the block must not run")
    assert os.getcwd() == str(folders["a"]) and not guard.lock.locked()
    # Another thread can enter at once.
    entered = threading.Event()
    worker = threading.Thread(target=lambda: guard.lock.acquire(timeout=5) and entered.set())
    worker.start()
    worker.join()
    assert entered.is_set()


def test_a_failed_return_gives_the_lock_back(folders, tmp_path):
    doomed = tmp_path / "doomed"
    doomed.mkdir()
    os.chdir(doomed)
    guard = GuardedCwd(str(folders["target"]))
    with pytest.raises(FileNotFoundError):
        with guard:
            doomed.rmdir()
    assert not guard.lock.locked()


def test_threads_sharing_a_guard_take_turns(folders):
    guard = GuardedCwd(str(folders["target"]))
    inside = []
    overlap = []

    def use():
        with guard:
            inside.append(1)
            overlap.append(len(inside))
            inside.pop()

    threads = [threading.Thread(target=use) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert overlap == [1] * 8


def test_entering_again_from_inside_the_block_is_an_error_not_a_hang(folders):
    guard = GuardedCwd(str(folders["target"]))
    with guard:
        with pytest.raises(RuntimeError, match="already inside the GuardedCwd's block"):
            guard.__enter__()
        assert os.getcwd() == str(folders["target"]) and guard.lock.locked()
    assert os.getcwd() == str(folders["a"]) and not guard.lock.locked()


def test_leaving_without_entering_changes_nothing(folders):
    guard = GuardedCwd(str(folders["target"]))
    os.chdir(folders["b"])
    with pytest.raises(RuntimeError, match="without a matching __enter__"):
        guard.__exit__(None, None, None)
    assert os.getcwd() == str(folders["b"]) and not guard.lock.locked()
    # Nor can another thread leave a block this thread is in.
    refused = []

    def leave():
        try:
            guard.__exit__(None, None, None)
        except RuntimeError as error:
            refused.append(error)

    with guard:
        worker = threading.Thread(target=leave)
        worker.start()
        worker.join()
        assert refused and os.getcwd() == str(folders["target"]) and guard.lock.locked()
    assert os.getcwd() == str(folders["b"].parent / "a")


@pytest.mark.parametrize("target", [None, b"/tmp", 3])
def test_only_exact_str_targets(target):
    with pytest.raises(TypeError) as failure:
        GuardedCwd(target)
    assert str(failure.value) == (
        f"Argument 'target_directory_name' has incorrect type (expected str, got {type(target).__name__})"
    )


def test_marked_final():
    assert GuardedCwd.__final__ is True
