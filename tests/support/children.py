"""Child interpreters for tests whose fault is a crash or a hang of the whole process, or a thread that Python
ends at exit unwinding frames of ours."""

from __future__ import annotations

import atexit
import concurrent.futures
import functools
import importlib.util
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import textwrap
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, NamedTuple, Optional, Sequence

REPOSITORY = Path(__file__).resolve().parents[2]


# --- Crashes read from core files ---

class Frame(NamedTuple):
    """One frame of a crashed thread: its function (None when unknown) and the shared library its code
    lies in (None for the interpreter's executable or code that lies in no library)."""
    function: Optional[str]
    library: Optional[str]


@dataclass(repr=False)
class ChildExit:
    """A finished child. For a child that a signal ended, `frames` are its crashing thread's, innermost
    first, as gdb read them from its core (None when there was no core to read), and `backtrace` is the
    crashing thread's backtrace followed by every thread's (or why there is none)."""
    arguments: Sequence[str]
    returncode: int
    stdout: str
    stderr: str
    frames: Optional[List[Frame]] = None
    backtrace: str = ""
    ended_threads: int = 0  # threads that Python ended at exit (see unwinding_witness.c)
    cleaned_up_in: List[str] = field(default_factory=list)  # "library +offset" of each clean-up their unwinding ran

    @property
    def unwound_frames_of_ours(self) -> List[str]:
        """The package's libraries whose frames a thread ended at exit unwound (and ran clean-ups of) instead
        of parking there: each is a fault, whether or not the process crashed of it."""
        return [place for place in self.cleaned_up_in if _in_velquor(Frame(None, place.rpartition(" +")[0]))]

    @property
    def clean(self) -> bool:
        """Exited with status 0, and no frame of ours was unwound by the end of a thread."""
        return self.returncode == 0 and not self.unwound_frames_of_ours

    @property
    def third_party_crash(self) -> bool:
        """A crash of other projects' code (is_third_party_crash) in a child where no frame of ours was unwound: a
        thread that ran clean-ups of ours on its way out may have corrupted what the other library then met."""
        return (self.returncode < 0 and self.frames is not None and not self.unwound_frames_of_ours
                and is_third_party_crash(self.frames))

    def __repr__(self) -> str:
        unwound = f", frames of ours unwound in {sorted(set(self.unwound_frames_of_ours))}" if self.unwound_frames_of_ours else ""
        return f"<child {' '.join(self.arguments)}: exit status {self.returncode}{unwound}>"

    def __str__(self) -> str:
        return (f"{self!r}\n--- stderr (end) ---\n{self.stderr[-1500:]}\n"
                f"--- backtrace ---\n{self.backtrace[:10000]}")


def exits_of_children(code: str, argument_lists: Sequence[Sequence[str]], at_once: int,
                      timeout: float = 120.0) -> List[ChildExit]:
    """Runs `code` in a fresh interpreter for each list of arguments (its sys.argv[1:]), `at_once` of them at
    a time, and gives back each exit in order; a run that outlives `timeout` fails the test.

    Each child works in a temporary folder of its own, with its own raw-results cache file there and no
    limit on its core file, and `tests` importable. The core of a child that a signal ended is read with
    gdb, then deleted with the folder (cores take 150 MB and more). The unwinding witness is preloaded into
    every child: what it saw is taken out of the child's standard error into `ended_threads` and
    `cleaned_up_in`."""
    code = textwrap.dedent(code)
    with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
        return list(pool.map(lambda arguments: _exit_of_child(code, list(arguments), timeout), argument_lists))


def assert_exits_clean(runs: Sequence[ChildExit]) -> None:
    """Every child exited with status 0 and no thread that Python ended at exit unwound a frame of ours; a
    child that crashed of a known race in other projects' code (is_third_party_crash) is told of and not
    counted, unless frames of ours were unwound in it too."""
    for run in runs:
        if run.third_party_crash:
            print(f"a crash of other projects' code at exit, not counted:\n{run}")
    ours = [run for run in runs if run.unwound_frames_of_ours or (run.returncode and not run.third_party_crash)]
    assert not ours, f"{len(ours)} of {len(runs)} children did not exit cleanly:\n\n" + "\n\n".join(map(str, ours))


def is_third_party_crash(frames: Sequence[Frame]) -> bool:
    """Whether a crashed thread's frames (innermost first) show a known race in other projects' code at
    exit, which no change of ours can prevent:

    - OpenSSL's clean-up at process exit frees its tables while another thread, without the GIL, is still
      inside OpenSSL: libpq in a connect (SCRAM's HMAC, the TLS handshake), through the libcrypto, libssl
      and libpq that psycopg2-binary bundles (psycopg2_binary.libs), or the interpreter's own ssl module
      loading a context's certificates, through the system's libcrypto and libssl;
    - Python ends a thread in Python code that a library's compiled code called, or as that code takes the
      GIL back, and the library cannot let the thread's unwinding through: pydantic-core's Rust code (a
      validator running Python code) and cryptography's Rust binding (its first import running Python
      code) catch the unwinding and abort ("exception not rethrown"), or glibc aborts as their frames stop
      it; numpy's hash-based unique (C++ in _multiarray_umath, which pandas reaches whenever a DataFrame
      column is set) takes the GIL back inside a frame that may not throw, and matplotlib's ft2font reads
      its fonts through a Python file object from inside FreeType (read_from_file_callback, under
      HarfBuzz's shaping or a glyph's loading), whose callers may not throw: std::terminate aborts
      ("terminate called without an active exception").

    It is kept narrow so that it never hides a crash of ours. Past the C runtime's frames at the top (libc,
    libgcc's unwinder, libstdc++: std::terminate and friends, and the witness's wrappers of pthread_exit
    and _Unwind_Resume) and, for a thread that the interpreter ended, its exit's frames (PyThread_exit_thread
    and the interpreter's frames down to the compiled code that ran Python code or took the GIL back), the
    innermost frame must be one of those libraries': any of OpenSSL's or libpq's; any of pydantic-core's or
    of cryptography's binding, numpy's unique or ft2font's stream callback only where the runtime's frames
    above it show an abort of an unwinding. The frames below it down to the interpreter must be theirs or
    those of the modules that call them (psycopg2's _psycopg, the interpreter's _ssl), the first frame past
    them must be the interpreter's (not a velquor module calling the library itself, as a destructor of ours
    would), and no unwinder frame may stand between them and a velquor frame (a thread unwinding through
    frames of ours). Heap corruption that the allocator found (glibc's malloc_printerr) never counts: the
    frames that found it say nothing of who corrupted the heap. A crash in the interpreter (the main thread's
    finalize_modules, a deallocator), in a velquor module or in code of no known library is ours; so is any
    crash of a child in which a thread ended at exit unwound frames of ours (ChildExit.third_party_crash)."""
    position = 0
    while position < len(frames) and (_in_runtime(frames[position]) or _in_witness(frames[position])):
        if frames[position].function == "malloc_printerr":
            return False
        position += 1
    top = frames[:position]
    if position < len(frames) and _ends_thread(frames[position]):
        while position < len(frames) and _in_python(frames[position]):
            position += 1
    if position == len(frames):
        return False
    innermost = frames[position]
    if not (_torn_down_at_exit(innermost) or (_stops_an_ending_thread(innermost) and _abort_of_an_unwinding(top))):
        return False
    below = frames[position:]
    caller = next((index for index, frame in enumerate(below)
                   if not (_in_racing_library(frame) or _calls_racing_library(frame) or _in_runtime(frame))), None)
    if caller is None or not _in_python(below[caller]):
        return False
    first_of_ours = next((index for index, frame in enumerate(below) if _in_velquor(frame)), len(below))
    return not any((frame.function or "").startswith("_Unwind_") for frame in below[:first_of_ours])


def _library_name(frame: Frame) -> str:
    return os.path.basename(frame.library or "")


def _library_folder(frame: Frame) -> str:
    return os.path.basename(os.path.dirname(frame.library or ""))


def _in_runtime(frame: Frame) -> bool:
    return _library_name(frame).startswith(("libc.so", "libgcc_s.so", "libstdc++.so", "libpthread.so", "libm.so",
                                            "ld-linux"))


def _in_witness(frame: Frame) -> bool:
    """The unwinding witness's pthread_exit or _Unwind_Resume, which tell and pass on to the runtime's."""
    return _library_name(frame) == _WITNESS_LIBRARY


def _ends_thread(frame: Frame) -> bool:
    """The interpreter's exit of a thread that asked for the GIL back while it finalizes."""
    return frame.function == "PyThread_exit_thread" and _in_python(frame)


def _plain_name(frame: Frame) -> str:
    """The function's name without glibc's internal prefix and leading underscores: "__GI___pthread_unwind" and
    "__pthread_unwind" are both "pthread_unwind"."""
    return re.sub(r"^(?:__GI_)?_*", "", frame.function or "")


# The runtime's frames of an unwinding: a thread's exit (which glibc aborts when a frame stops it), a clean-up
# resuming it (which std::terminate stops at a frame that may not throw), or its deletion by code that caught it.
_UNWINDING = {"pthread_exit", "pthread_unwind", "Unwind_ForcedUnwind", "Unwind_Resume", "Unwind_DeleteException",
              "unwind_cleanup"}


def _abort_of_an_unwinding(top: Sequence[Frame]) -> bool:
    names = {_plain_name(frame) for frame in top}
    return "abort" in names and bool(names & _UNWINDING)


def _torn_down_at_exit(frame: Frame) -> bool:
    """OpenSSL (psycopg2-binary's copy or the system's) or psycopg2-binary's libpq."""
    name = _library_name(frame)
    bundled_by_psycopg2 = _library_folder(frame) == "psycopg2_binary.libs"
    return name.startswith(("libcrypto", "libssl")) or (bundled_by_psycopg2 and name.startswith("libpq"))


def _in_pydantic_core(frame: Frame) -> bool:
    return _library_name(frame).startswith("_pydantic_core.")


def _in_cryptography_binding(frame: Frame) -> bool:
    return _library_name(frame).startswith("_rust.") and \
        Path(frame.library).parent.parts[-3:] == ("cryptography", "hazmat", "bindings")


def _in_numpy_core(frame: Frame) -> bool:
    return _library_name(frame).startswith("_multiarray_umath.") and _library_folder(frame) == "_core"


def _in_ft2font(frame: Frame) -> bool:
    return _library_name(frame).startswith("ft2font.") and _library_folder(frame) == "matplotlib"


def _stops_an_ending_thread(frame: Frame) -> bool:
    """pydantic-core, cryptography's Rust binding, numpy's hash-based unique, or ft2font's FreeType stream
    callback."""
    function = frame.function or ""
    return _in_pydantic_core(frame) or _in_cryptography_binding(frame) or \
        (_in_numpy_core(frame) and "unique" in function) or \
        (_in_ft2font(frame) and function.startswith("read_from_file_callback("))


def _in_racing_library(frame: Frame) -> bool:
    return _torn_down_at_exit(frame) or _in_pydantic_core(frame) or _in_cryptography_binding(frame) or \
        _in_numpy_core(frame) or _in_ft2font(frame)


def _calls_racing_library(frame: Frame) -> bool:
    """psycopg2's own module or the interpreter's ssl module."""
    name = _library_name(frame)
    return (name.startswith("_psycopg") and _library_folder(frame) == "psycopg2") or name.startswith("_ssl.")


def _in_python(frame: Frame) -> bool:
    """The interpreter: its library, or its executable (a named function of no library)."""
    return _library_name(frame).startswith("libpython") or (frame.library is None and frame.function is not None)


def _in_velquor(frame: Frame) -> bool:
    return frame.library is not None and Path(frame.library).resolve().is_relative_to(_velquor_folder())


@functools.lru_cache(maxsize=None)
def _velquor_folder() -> Path:
    return Path(importlib.util.find_spec("velquor").submodule_search_locations[0]).resolve()


def _exit_of_child(code: str, arguments: List[str], timeout: float) -> ChildExit:
    with tempfile.TemporaryDirectory(prefix="velquor-child-") as folder:
        # `tests` imports from the repository's root; relative entries of the caller's path are made absolute,
        # since the child runs elsewhere.
        python_path = [str(REPOSITORY)] + [os.path.abspath(entry)
                                           for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep) if entry]
        preloaded = " ".join(filter(None, [str(_unwinding_witness()), os.environ.get("LD_PRELOAD")]))
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(python_path), LD_PRELOAD=preloaded,
                           VELQUOR_QUERY_CACHE_FILE=os.path.join(folder, "query-cache", "cache.json"))
        run = subprocess.run([sys.executable, "-c", code, *arguments], cwd=folder, env=environment, timeout=timeout,
                             preexec_fn=_unlimited_core_files, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        stderr, ended_threads, cleaned_up_in = _witnessed(run.stderr)
        child = ChildExit(arguments, run.returncode, run.stdout, stderr, ended_threads=ended_threads,
                          cleaned_up_in=cleaned_up_in)
        if run.returncode < 0:
            child.frames, child.backtrace = _read_core(Path(folder))
        return child


# --- Threads ended at exit, and what their unwinding cleaned up ---

_WITNESS_SOURCE = Path(__file__).with_name("unwinding_witness.c")
_WITNESS_LIBRARY = "unwinding_witness.so"
# Written with one write each, they may land inside a line that Python is writing.
_WITNESS_LINE = re.compile(r"unwinding-witness: (?:(thread ended)|cleaned up in ([^\n]*) \+(0x[0-9a-f]+))\n")


@functools.lru_cache(maxsize=None)
def _unwinding_witness() -> Path:
    """The witness (unwinding_witness.c), compiled once per test process into a folder of its own."""
    folder = tempfile.mkdtemp(prefix="velquor-witness-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    library = Path(folder) / _WITNESS_LIBRARY
    subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O2", "-o", str(library), str(_WITNESS_SOURCE),
                    "-ldl"], check=True)
    return library


def _witnessed(stderr: str):
    """A child's standard error without the witness's lines, the number of threads Python ended, and the
    library of each frame that their unwinding cleaned up."""
    ended_threads, cleaned_up_in = 0, []
    for ended, library, offset in _WITNESS_LINE.findall(stderr):
        if ended:
            ended_threads += 1
        else:
            cleaned_up_in.append(f"{library} +{offset}")
    return _WITNESS_LINE.sub("", stderr), ended_threads, cleaned_up_in


def _unlimited_core_files() -> None:
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


# Run by gdb on a core: prints the crashing thread's frames, innermost first, as one line of JSON.
_CRASHING_THREAD_FRAMES = """
import json
import gdb

frames = []
frame = gdb.newest_frame()
while frame is not None and len(frames) < 500:
    frames.append((frame.name(), gdb.solib_name(frame.pc())))
    try:
        frame = frame.older()
    except gdb.error:
        break
print("crashing thread:", json.dumps(frames))
"""


def _read_core(folder: Path):
    """The crashing thread's frames and every thread's backtrace from the core the child left in `folder`;
    the frames are None when there is no core to read."""
    pattern = Path("/proc/sys/kernel/core_pattern").read_text().strip()
    if not pattern or pattern.startswith("|") or "/" in pattern:
        return None, f"core files do not land in the working folder (core_pattern is {pattern!r}): no core to read"
    # Its specifiers (%p, %e, ...) match anything, and so does the ".PID" that core_uses_pid appends; the
    # child's own files are kept in a folder below.
    cores = sorted(path for path in folder.glob(re.sub(r"%.", "*", pattern) + "*") if path.is_file())
    if not cores:
        return None, "the child left no core file"
    if shutil.which("gdb") is None:
        return None, "gdb is missing (scripts/setup installs it): the core cannot be read"
    script = folder / "crashing_thread_frames.py"
    script.write_text(_CRASHING_THREAD_FRAMES)
    reading = subprocess.run(["gdb", "-q", "-nx", "-batch", "-x", str(script), "-ex", "bt",
                              "-ex", "echo \\n--- every thread ---\\n", "-ex", "thread apply all bt",
                              sys.executable, str(cores[0])], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=300)
    for core in cores:
        core.unlink()
    marker = "crashing thread: "
    line = next((line for line in reading.stdout.splitlines() if line.startswith(marker)), None)
    if line is None:
        return None, f"gdb could not read the core:\n{reading.stdout[-3000:]}"
    frames = [Frame(function, library) for function, library in json.loads(line[len(marker):])]
    return frames, reading.stdout.partition(line)[2].lstrip("\n")
