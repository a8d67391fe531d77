"""Certificate bundle files are shared by the machine's accounts: written as an ordinary write would."""

import os
import stat

import pytest

from velquor.velquor.back_end._store_bridge.conn_wrapper.ca_bundle import PemAssembler


@pytest.fixture
def umask():
    """Sets the process umask for the test and restores the previous one."""
    previous = os.umask(0o022)
    os.umask(previous)
    yield os.umask
    os.umask(previous)


@pytest.mark.parametrize("mask, mode", [(0o022, 0o644), (0o027, 0o640), (0o077, 0o600)])
def test_the_bundle_gets_the_mode_the_umask_leaves(bundle_files, umask, mask, mode):
    _, extended = bundle_files
    umask(mask)
    with PemAssembler(True):
        pass
    assert stat.S_IMODE(extended.stat().st_mode) == mode
    # The atomic replace leaves no temporary file behind.
    assert sorted(path.name for path in extended.parent.iterdir()) == [extended.name]


def test_a_failure_to_open_the_temporary_file_leaks_no_descriptor(bundle_files, monkeypatch):
    _, extended = bundle_files

    def refuse(descriptor, mode):
        raise OSError("no file object today")

    open_before = sorted(os.listdir("/proc/self/fd"))
    monkeypatch.setattr(os, "fdopen", refuse)
    with pytest.raises(OSError, match="no file object today"):
        with PemAssembler(True):
            pass
    assert sorted(os.listdir("/proc/self/fd")) == open_before
    assert not extended.exists() and list(extended.parent.iterdir()) == []
