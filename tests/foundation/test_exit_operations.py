"""Python ends a daemon thread at exit inside whatever operation C++ code applies to a Python object, and the
thread parks in the innermost frame of ours instead of unwinding it: arithmetic, comparisons, `in`, len,
iteration, str, repr, truth, instance tests, hasattr, float conversion and hash all run dunders, which may
give the GIL up. Each kind is reached as pybind11 code plainly writes it, in a probe module built on the
helper layer (native/exit_operations_probe.cpp), and where the package's own code applies it. Each child
hands the operation an operand whose dunder waits without the GIL, returns from its main thread meanwhile,
and frees a large list at exit, so that the dunder wakes while the interpreter finalizes. The unwinding
witness preloaded into each child tells on every frame that the thread's end cleaned up
(tests/support/children.py); the probe's frames count as ours here beside the package's."""

import subprocess
import sysconfig
from pathlib import Path

import pybind11
import pytest

from tests.support.children import exits_of_children
from tests.support.modules import REPOSITORY

# The operations as the probe applies them: the kind, and what the child's thread evaluates.
PROBE_OPERATIONS = [
    ("binary arithmetic", "probe.multiply(Waiting(), 2)"),
    ("unary arithmetic", "probe.negate(Waiting())"),
    ("comparison", "probe.less(Waiting(), 1)"),
    ("in", "probe.contains(Waiting(), 1)"),
    ("len", "probe.length(Waiting())"),
    ("iteration of a generator", "probe.walk(waiting_items(1, 2))"),
    ("str", "probe.text(Waiting())"),
    ("repr", "probe.representation(Waiting())"),
    ("truth", "probe.truth(Waiting())"),
    ("truth through pybind11's bool caster", "probe.cast_to_bool(Waiting())"),
    ("instance test through __instancecheck__", "probe.is_instance(object(), WaitingCheck)"),
    ("hasattr through a property", "probe.has_waiting(Waiting())"),
    ("float conversion", "probe.to_float(Waiting())"),
    ("hash", "probe.hash(Waiting())"),
]

# The same kinds where the package applies them: the kind, what the child's main thread runs first, and the
# operation.
PACKAGE_OPERATIONS = [
    # z * full_standard_errors, z being numpy's float: numpy hands the product on to __rmul__. The first
    # margins load the statistics library.
    ("binary arithmetic: the confidence bands' error margins",
     "ForecastBook._ForecastBook__compute_error_margins(95.0, full_standard_errors=1.0)",
     "ForecastBook._ForecastBook__compute_error_margins(95.0, full_standard_errors=Waiting())"),
    ("len: the bulk table's test of an empty chunk", "",
     "book_of(tickers=['AAA'], _data={'AAA': {DAY: Waiting()}})._bulk_point_forecasts_df(DAY)"),
    ("iteration of a generator: the bulk table's walk over the tickers", "",
     "book_of(WaitingTickersBook, _data={'AAA': {DAY: None}})._bulk_point_forecasts_df(DAY)"),
    ("iteration of a generator: the tickers property's copy of the stored tickers", "",
     "book_of(tickers=waiting_items('AAA'), _data={'AAA': {DAY: None}})._bulk_point_forecasts_df(DAY)"),
]

CHILDREN_PER_OPERATION = 2
AT_ONCE = 8

# Prepares the probe (given its path) or the package's book pieces (given "-"), runs what comes first, then
# evaluates the operation on a daemon thread and returns from the main thread as soon as the operation has
# reached a waiting dunder. The thread prints only if the operation ends.
OPERATION_IN_A_DAEMON_THREAD = """
    import importlib.util
    import sys
    import threading
    import time

    probe_library, first, operation = sys.argv[1:]
    reached = threading.Event()


    def wait():
        # Each wake asks for the GIL back, so that Python ends the thread at its first wake while the
        # interpreter finalizes.
        reached.set()
        while True:
            time.sleep(0.005)


    class Waiting:
        def __mul__(self, other): wait()
        def __rmul__(self, other): wait()
        def __neg__(self): wait()
        def __lt__(self, other): wait()
        def __contains__(self, item): wait()
        def __len__(self): wait()
        def __str__(self): wait()
        def __repr__(self): wait()
        def __bool__(self): wait()
        def __float__(self): wait()
        def __hash__(self): wait()

        @property
        def waiting(self): wait()


    class WaitingInstanceCheck(type):
        def __instancecheck__(cls, instance): wait()


    class WaitingCheck(metaclass=WaitingInstanceCheck):
        pass


    def waiting_items(*items):
        yield from items
        wait()


    if probe_library != "-":
        spec = importlib.util.spec_from_file_location("exit_operations_probe", probe_library)
        probe = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(probe)
    else:
        import datetime

        from velquor.velquor.back_end.forecast_book.forecast_book import ForecastBook

        DAY = datetime.date(2026, 12, 15)


        class WaitingTickersBook(ForecastBook):
            tickers = property(lambda self: waiting_items("AAA"))


        def book_of(cls=ForecastBook, **attributes):
            book = cls.__new__(cls)
            book.__dict__.update(attributes)
            return book

    exec(first)

    # Freeing these draws the interpreter's finalizing out, so that the thread wakes while it runs.
    left_for_exit = [[index] for index in range(1_000_000)]


    def operate():
        try:
            print("the operation ended:", repr(eval(operation)), flush=True)
        finally:
            reached.set()


    threading.Thread(target=operate, daemon=True).start()
    reached.wait()
"""


def children_of(operations):
    """Runs CHILDREN_PER_OPERATION children for each (probe library or "-", first, operation): the operation ->
    its children's exits."""
    runs = exits_of_children(OPERATION_IN_A_DAEMON_THREAD,
                             [arguments for arguments in operations for _ in range(CHILDREN_PER_OPERATION)], AT_ONCE)
    return {operation: runs[index * CHILDREN_PER_OPERATION:(index + 1) * CHILDREN_PER_OPERATION]
            for index, (_, _, operation) in enumerate(operations)}


@pytest.fixture(scope="module")
def exits(tmp_path_factory):
    """The probe's library, and every operation's children: the package's run while the probe builds."""
    source = Path(__file__).parent / "native" / "exit_operations_probe.cpp"
    library = tmp_path_factory.mktemp("exit_operations") / f"exit_operations_probe{sysconfig.get_config_var('EXT_SUFFIX')}"
    # NDEBUG as the package's release build has it: pybind11's debug check of the GIL would abort an unwound
    # frame's clean-up before the witness could name it.
    command = ["c++", "-std=c++20", "-O0", "-DNDEBUG", "-shared", "-fPIC", "-fvisibility=hidden",
               f"-I{REPOSITORY / 'src' / 'native' / 'include'}", f"-I{pybind11.get_include()}",
               f"-I{sysconfig.get_paths()['include']}", str(source), "-o", str(library)]
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) as building:
        runs = children_of([("-", first, operation) for _, first, operation in PACKAGE_OPERATIONS])
        errors = building.communicate()[1]
    assert building.returncode == 0, errors
    library = library.resolve()
    runs.update(children_of([(str(library), "", operation) for _, operation in PROBE_OPERATIONS]))
    return library, runs


def assert_parked(exits, operation):
    probe_library, runs = exits
    for run in runs[operation]:
        # The probe lies outside the package's folder, which is all that the children count as ours.
        in_probe = [place for place in run.cleaned_up_in if Path(place.rpartition(" +")[0]).resolve() == probe_library]
        assert not in_probe and not run.unwound_frames_of_ours, (
            f"frames of ours unwound, cleaned up in {sorted(set(in_probe + run.unwound_frames_of_ours))}:\n{run}")
        assert run.returncode == 0, str(run)
        assert run.ended_threads, f"Python ended no thread:\n{run}"
        assert not run.stdout, str(run)  # the operation was under way when the thread ended


@pytest.mark.parametrize("operation", [pytest.param(operation, id=kind) for kind, operation in PROBE_OPERATIONS])
def test_a_thread_ended_inside_an_operation_of_pybind11_parks_there(exits, operation):
    assert_parked(exits, operation)


@pytest.mark.parametrize("operation", [pytest.param(operation, id=kind) for kind, _, operation in PACKAGE_OPERATIONS])
def test_a_thread_ended_inside_an_operation_of_the_package_parks_there(exits, operation):
    assert_parked(exits, operation)
