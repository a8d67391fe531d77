"""A process whose main thread returns while a public function's request runs on a daemon thread against the
local service exits cleanly, whichever account is signed in and wherever the request is (connecting, its
lookups, its chunk statements or the pacing between them): Python ends the request's threads as they wake,
and each parks in the innermost frame of ours instead of unwinding it. The unwinding witness preloaded into
each child tells on any frame of ours unwound, crash or not; a crashed child's core tells a crash of ours
from a known race in other projects' code at exit, which does not count (tests/support/children.py)."""

from pathlib import Path

import pytest

import velquor
from tests.support.children import ChildExit, Frame, assert_exits_clean, exits_of_children, is_third_party_crash

ACCOUNTS = ["superuser", "ordinary_user", "community"]
REQUESTS = ["get", "roster_symbols"]
# Issue days of the forecast request: the paced accounts (4 and 1 chunk statements a second) ask for fewer
# of them than the privileged one, so that each request lasts a few seconds at most.
ISSUE_DAYS = {"superuser": ("2026-10-01", "2026-12-15"), "ordinary_user": ("2026-12-11", "2026-12-15"),
              "community": ("2026-12-15", "2026-12-15")}
EXITS_PER_REQUEST = 8
# The children mostly wait (for the service, or for their moment to return): more of them than there are
# processors can run at once.
AT_ONCE = 8

# Signs in as the account, starts the request on a daemon thread and either waits for it (delay "whole":
# it prints how long the request took) or returns after `delay` seconds, the request under way or not (it
# prints the request's length if it ended first). With `held`, the child first locks the forecasts' table
# on a connection of its own and lets it go only once the main thread has returned (an exit handler):
# the request's statements wait for it, and their answers wake the threads while the interpreter finalizes.
REQUEST_IN_A_DAEMON_THREAD = """
    import atexit
    import json
    import os
    import sys
    import threading
    import time

    import psycopg2

    import velquor
    from velquor.velquor.back_end.api_config import APIConfig

    account, request, first_issue_day, last_issue_day, delay, held = sys.argv[1:]
    with open(os.environ["VELQUOR_SETTINGS_FILE"]) as settings:
        local = json.load(settings)["local_service"]
    if account == "community":
        APIConfig.set_credentials(APIConfig.COMMUNITY_USER_NAME, None)
    else:
        APIConfig.set_credentials(local[account]["name"], local[account]["api_key"])
    get, roster_symbols = velquor.get, velquor.roster_symbols  # loaded before the request, as a caller has them
    if held == "held":
        superuser = local["superuser"]
        holder = psycopg2.connect(host=local["private_address"], port=local["port"], dbname=local["database_name"],
                                  user=superuser["name"], password=superuser["password"], sslmode="disable")
        with holder.cursor() as cursor:
            cursor.execute("LOCK TABLE forecast_records IN ACCESS EXCLUSIVE MODE")
        atexit.register(holder.rollback)
    # Freeing these draws the interpreter's finalizing out, so that the threads wake while it runs.
    left_for_exit = [[index] for index in range(1_000_000)]

    def run():
        started = time.monotonic()
        if request == "get":
            get(target="NASDAQ", metric="VTS", tickers=local["data"]["tickers"]["NASDAQ"],
                first_issue_day=first_issue_day, last_issue_day=last_issue_day)
        else:
            roster_symbols("US")
        print(time.monotonic() - started, flush=True)

    requesting = threading.Thread(target=run, daemon=True)
    requesting.start()
    if delay == "whole":
        requesting.join()
    else:
        time.sleep(float(delay))
"""


@pytest.fixture
def unlimited_service(service):
    """The local service without rate limits: many children of one account at once would pass them."""
    for tier in ("standard", "community"):
        service.set_rate_limit(tier, per_window=None, per_day=None)
    return service


def requests_of(account_requests):
    return [(account, request, *(ISSUE_DAYS[account] if request == "get" else ("-", "-")))
            for account, request in account_requests]


@pytest.mark.service
def test_the_interpreter_exits_cleanly_with_a_public_request_in_flight(unlimited_service):
    requests = requests_of((account, request) for account in ACCOUNTS for request in REQUESTS)

    # Each request's own length, from start to end, in a child as the others run it.
    whole = exits_of_children(REQUEST_IN_A_DAEMON_THREAD, [(*request, "whole", "-") for request in requests], AT_ONCE)
    assert all(run.clean and run.stdout for run in whole), "\n\n".join(map(str, whole))
    lengths = [float(run.stdout) for run in whole]

    # The moments of return are spread over each request's length, closer together at its start, where
    # connecting and the lookups take place in a fraction of it.
    in_flight = exits_of_children(
        REQUEST_IN_A_DAEMON_THREAD,
        [(*request, f"{length * (index / EXITS_PER_REQUEST) ** 2:.3f}", "-")
         for request, length in zip(requests, lengths) for index in range(EXITS_PER_REQUEST)],
        AT_ONCE)

    assert_exits_clean(in_flight)
    assert not any("Traceback" in run.stderr for run in in_flight), [run.stderr[-2000:] for run in in_flight]
    assert any(not run.stdout for run in in_flight)  # exits came with requests under way
    assert any(run.ended_threads for run in in_flight)  # and Python ended threads of theirs


@pytest.mark.service
def test_threads_ended_inside_their_statements_park_there(unlimited_service):
    # Each request waits in its statements (the lookups', the chunks') until its main thread has returned.
    requests = requests_of((account, request) for account in ACCOUNTS for request in REQUESTS) * 2
    held = exits_of_children(REQUEST_IN_A_DAEMON_THREAD, [(*request, "0.5", "held") for request in requests], AT_ONCE)
    assert_exits_clean(held)
    assert not any(run.stdout for run in held)  # no request ended before its main thread
    assert any(run.ended_threads for run in held)  # threads were ended as their answers came


LIBC = "/lib/x86_64-linux-gnu/libc.so.6"
LIBGCC = "/lib/x86_64-linux-gnu/libgcc_s.so.1"
LIBPYTHON = "/usr/lib/libpython3.11.so.1.0"
BUNDLED = "/venv/site-packages/psycopg2_binary.libs/"
PSYCOPG2 = "/venv/site-packages/psycopg2/_psycopg.cpython-311-x86_64-linux-gnu.so"
PYDANTIC_CORE = "/venv/site-packages/pydantic_core/_pydantic_core.cpython-311-x86_64-linux-gnu.so"
SYSTEM_LIBCRYPTO = "/lib/x86_64-linux-gnu/libcrypto.so.3"
SSL_MODULE = "/usr/lib/python3.11/lib-dynload/_ssl.cpython-311-x86_64-linux-gnu.so"
LIBSTDCXX = "/lib/x86_64-linux-gnu/libstdc++.so.6"
WITNESS = "/tmp/velquor-witness-ynbkednl/unwinding_witness.so"
NUMPY_CORE = "/venv/site-packages/numpy/_core/_multiarray_umath.cpython-311-x86_64-linux-gnu.so"
CRYPTOGRAPHY_BINDING = "/venv/site-packages/cryptography/hazmat/bindings/_rust.abi3.so"
FT2FONT = "/venv/site-packages/matplotlib/ft2font.cpython-311-x86_64-linux-gnu.so"
OURS = str(Path(velquor.__path__[0]) / "velquor" / "back_end" / "_store_gateway.cpython-311-x86_64-linux-gnu.so")
BOOK = str(Path(velquor.__path__[0]) / "velquor" / "back_end" / "forecast_book" /
           "forecast_book.cpython-311-x86_64-linux-gnu.so")
ABORT = [Frame("__pthread_kill_implementation", LIBC), Frame("raise", LIBC), Frame("abort", LIBC)]
# A thread's unwinding stopped by a frame that may not throw, as gdb reads it off a core.
TERMINATE = [Frame("__pthread_kill_implementation", LIBC), Frame("__pthread_kill_internal", LIBC),
             Frame("__GI_raise", LIBC), Frame("__GI_abort", LIBC), Frame(None, LIBSTDCXX), Frame(None, LIBSTDCXX),
             Frame("std::terminate()", LIBSTDCXX), Frame("__gxx_personality_v0", LIBSTDCXX), Frame(None, LIBGCC)]
# Python ending a thread that asks for the GIL back while the interpreter finalizes, through the witness.
THREAD_EXIT = [Frame("__GI___pthread_unwind", LIBC), Frame("__do_cancel", LIBC), Frame("__GI___pthread_exit", LIBC),
               Frame("pthread_exit", WITNESS), Frame("PyThread_exit_thread", LIBPYTHON), Frame("take_gil", LIBPYTHON)]
NUMPY_UNIQUE = [Frame("_object* unique_numeric<long, &(unsigned long hash_integer<long>(long const*, unsigned char)), "
                      "&(int equal_integer<long>(long const*, long const*, unsigned char)), "
                      "&(void copy_integer<long>(char*, long*))>(tagPyArrayObject*, unsigned char)", NUMPY_CORE),
                Frame("array.unique_hash", NUMPY_CORE)]
# numpy's unique as pandas calls it when a column is set: from a frame of ours that sets a DataFrame's item.
PANDAS_SETTING_A_COLUMN = [Frame("_PyEval_EvalFrameDefault", LIBPYTHON), Frame("dispatcher_vectorcall", NUMPY_CORE),
                           Frame("_PyEval_EvalFrameDefault", LIBPYTHON), Frame("slot_mp_ass_subscript", LIBPYTHON),
                           Frame(None, BOOK), Frame(None, BOOK), Frame("cfunction_vectorcall_FASTCALL_KEYWORDS", LIBPYTHON)]
# ft2font's FreeType stream callback, after its clean-ups, resuming an unwinding that FT2Font::layout may not let
# through (it calls HarfBuzz's shaping through raqm as code that cannot throw), under a chart picture of ours.
FT2FONT_READING_A_GLYPH = [
    Frame("_Unwind_Resume", LIBGCC), Frame("_Unwind_Resume", WITNESS),
    Frame("read_from_file_callback(FT_StreamRec_*, unsigned long, unsigned char*, unsigned long) [clone .cold]",
          FT2FONT),
    Frame("FT_Stream_Seek", FT2FONT), Frame("load_truetype_glyph", FT2FONT), Frame("TT_Load_Glyph", FT2FONT),
    Frame("FT_Load_Glyph", FT2FONT), Frame("hb_ft_get_glyph_h_advances(hb_font_t*, void*, unsigned int, "
                                            "unsigned int const*, unsigned int, int*, unsigned int, void*)", FT2FONT),
    Frame("hb_shape_full.constprop", FT2FONT), Frame("_raqm_shape.lto_priv.0", FT2FONT),
    Frame("FT2Font::layout(std::basic_string_view<char32_t, std::char_traits<char32_t> >, int, ...)", FT2FONT),
    Frame("PyFT2Font_layout(PyFT2Font*, ...)", FT2FONT),
    Frame("pybind11::cpp_function::dispatcher(_object*, _object* const*, unsigned long, _object*)", FT2FONT),
    Frame("cfunction_vectorcall_FASTCALL_KEYWORDS", LIBPYTHON), Frame("_PyEval_EvalFrameDefault", LIBPYTHON),
    Frame("PyObject_Vectorcall", LIBPYTHON),
    Frame(None, str(Path(velquor.__path__[0]) / "velquor" / "front_end" / "excel_addin" / "UDFs" / "utils" /
                    "render_table_picture.cpython-311-x86_64-linux-gnu.so"))]


@pytest.mark.parametrize("frames, third_party", [
    # libpq's connect while OpenSSL's clean-up at exit frees its tables; psycopg2 called from the interpreter.
    ([Frame("CRYPTO_THREAD_write_lock", BUNDLED + "libcrypto-fb8d5b21.so.3"), Frame(None, BUNDLED + "libssl-8bd944e8.so.3"),
      Frame("PQconnectPoll", BUNDLED + "libpq-a17e3caa.so.5.17"), Frame("conn_connect", PSYCOPG2),
      Frame("_PyObject_MakeTpCall", LIBPYTHON), Frame("dispatcher", OURS)], True),
    # The interpreter's ssl module loading a context's certificates, its OpenSSL torn down under it.
    ([Frame("___pthread_rwlock_unlock", LIBC), Frame("CRYPTO_THREAD_unlock", SYSTEM_LIBCRYPTO),
      Frame("X509_STORE_set_default_paths_ex", SYSTEM_LIBCRYPTO),
      Frame("_ssl__SSLContext_set_default_verify_paths", SSL_MODULE), Frame("method_vectorcall_NOARGS", LIBPYTHON),
      Frame("python_vectorcall", OURS)], True),
    # pydantic-core catches the thread's unwinding and aborts.
    ([*ABORT, Frame("__libc_fatal", LIBC), Frame("_Unwind_DeleteException", LIBGCC), Frame(None, PYDANTIC_CORE),
      Frame("_PyEval_EvalFrameDefault", LIBPYTHON), Frame("dispatcher", OURS)], True),
    # A destructor of ours freeing an object without the GIL, as the main thread finalizes modules.
    ([Frame("_PyObject_GC_UNTRACK", LIBPYTHON), Frame("method_dealloc", LIBPYTHON), Frame("Py_DECREF", OURS)], False),
    ([Frame("pymalloc_alloc", LIBPYTHON), Frame("finalize_modules", LIBPYTHON), Frame("Py_RunMain", LIBPYTHON),
      Frame("main", None)], False),
    # The thread's unwinding reaching a frame of ours that cannot let it through.
    ([*ABORT, Frame("std::terminate()", "/lib/x86_64-linux-gnu/libstdc++.so.6"),
      Frame("_Unwind_ForcedUnwind", LIBGCC), Frame("take_gil", LIBPYTHON), Frame("dispatcher", OURS)], False),
    # OpenSSL reached from a frame of ours directly (a destructor of ours releasing a context), not from the
    # interpreter; or with the thread unwinding through frames of ours.
    ([Frame("SSL_CTX_free", BUNDLED + "libssl-8bd944e8.so.3"), Frame("conn_dealloc", PSYCOPG2),
      Frame("~object", OURS)], False),
    ([Frame(None, PYDANTIC_CORE), Frame("take_gil", LIBPYTHON), Frame("_Unwind_Resume", LIBGCC),
      Frame("~object", OURS)], False),
    # Heap corruption, whoever found it; a crash in a module of ours, in other code, or at no known address.
    ([*ABORT, Frame("malloc_printerr", LIBC), Frame("_int_free", LIBC), Frame(None, SYSTEM_LIBCRYPTO),
      Frame("_ssl__SSLContext_set_default_verify_paths", SSL_MODULE), Frame("method_vectorcall_NOARGS", LIBPYTHON)],
     False),
    ([Frame("connect", OURS), Frame("_PyEval_EvalFrameDefault", LIBPYTHON)], False),
    ([Frame("blas_thread_server", "/venv/site-packages/numpy.libs/libscipy_openblas64_.so")], False),
    ([Frame(None, None), Frame("_PyEval_EvalFrameDefault", LIBPYTHON)], False),
    ([], False),
    # numpy's hash-based unique takes the GIL back in a frame that may not throw: called from Python (a plain
    # loop), or by pandas setting a column for a frame of ours further down.
    ([*TERMINATE, Frame("_Unwind_ForcedUnwind", LIBGCC), *THREAD_EXIT, Frame("PyEval_RestoreThread", LIBPYTHON),
      *NUMPY_UNIQUE, Frame("_PyEval_EvalFrameDefault", LIBPYTHON), Frame("_PyEval_Vector", LIBPYTHON)], True),
    ([*TERMINATE, Frame("_Unwind_ForcedUnwind", LIBGCC), *THREAD_EXIT, Frame("PyEval_RestoreThread", LIBPYTHON),
      *NUMPY_UNIQUE, *PANDAS_SETTING_A_COLUMN], True),
    # cryptography's Rust binding catches the unwinding of its first import's Python code and aborts.
    ([Frame("__pthread_kill_implementation", LIBC), Frame("__GI_raise", LIBC), Frame("__GI_abort", LIBC),
      Frame("__libc_message", LIBC), Frame("__GI___libc_fatal", LIBC), Frame("unwind_cleanup", LIBC),
      Frame("__rustc[488137f9e312a25f]::__rust_panic_cleanup", CRYPTOGRAPHY_BINDING),
      Frame("std[487760b4f280168c]::panicking::catch_unwind::cleanup", CRYPTOGRAPHY_BINDING),
      Frame("cryptography_rust[27846cbfad50e732]::_rust::_PYO3_DEF::__pyo3_module_exec", CRYPTOGRAPHY_BINDING),
      Frame("PyModule_ExecDef", LIBPYTHON), Frame("exec_builtin_or_dynamic", LIBPYTHON)], True),
    # pydantic-core's frames stop the unwinding of the Python code that its validator runs: glibc aborts.
    ([*ABORT, *THREAD_EXIT, Frame("eval_frame_handle_pending", LIBPYTHON), Frame("_PyEval_EvalFrameDefault", LIBPYTHON),
      Frame("_PyEval_Vector", LIBPYTHON), Frame(None, PYDANTIC_CORE), Frame(None, PYDANTIC_CORE),
      Frame("_PyEval_EvalFrameDefault", LIBPYTHON)], True),
    # ft2font's font reading under HarfBuzz's shaping, with a chart picture of ours further down.
    ([*TERMINATE, *FT2FONT_READING_A_GLYPH], True),
    # A frame of ours resuming the unwinding after its clean-ups, or calling numpy's unique itself.
    ([*TERMINATE, Frame("_Unwind_Resume", LIBGCC), Frame("_Unwind_Resume", WITNESS), Frame(None, BOOK),
      Frame("cfunction_vectorcall_FASTCALL_KEYWORDS", LIBPYTHON)], False),
    ([*TERMINATE, Frame("_Unwind_ForcedUnwind", LIBGCC), *THREAD_EXIT, Frame("PyEval_RestoreThread", LIBPYTHON),
      *NUMPY_UNIQUE, Frame(None, BOOK), Frame("_PyEval_EvalFrameDefault", LIBPYTHON)], False),
    # The thread ended in Python code of no library: whatever aborted, it was not one of theirs.
    ([*ABORT, *THREAD_EXIT, Frame("_PyEval_EvalFrameDefault", LIBPYTHON), Frame("thread_run", LIBPYTHON),
      Frame("start_thread", LIBC), Frame("clone3", LIBC)], False),
    # Those libraries' other code, or a crash there that is no abort of an unwinding (a fault, heap corruption).
    ([*TERMINATE, Frame("_Unwind_ForcedUnwind", LIBGCC), *THREAD_EXIT, Frame("PyEval_RestoreThread", LIBPYTHON),
      Frame("ufunc_generic_fastcall", NUMPY_CORE), Frame("_PyEval_EvalFrameDefault", LIBPYTHON)], False),
    ([*NUMPY_UNIQUE, Frame("_PyEval_EvalFrameDefault", LIBPYTHON)], False),
    ([*TERMINATE, *FT2FONT_READING_A_GLYPH[2:]], False),
    ([*TERMINATE, *FT2FONT_READING_A_GLYPH[:2], *FT2FONT_READING_A_GLYPH[3:]], False),
    ([*ABORT, Frame("malloc_printerr", LIBC), Frame("_int_free", LIBC), *FT2FONT_READING_A_GLYPH[2:]], False),
])
def test_only_known_races_of_other_projects_count_as_theirs(frames, third_party):
    assert is_third_party_crash(frames) is third_party


@pytest.mark.parametrize("cleaned_up_in, counted", [
    ([], False),
    ([f"{FT2FONT} +0x1bcf3"], False),
    ([f"{BOOK} +0x3311d", f"{BOOK} +0xe138"], True),
], ids=["no clean-up", "clean-ups of theirs", "clean-ups of ours"])
def test_a_known_race_counts_as_ours_where_frames_of_ours_were_unwound(cleaned_up_in, counted):
    # The crash is numpy's, but a thread that ran clean-ups of ours on its way out may have led to it.
    child = ChildExit(["0.3"], -6, "", "terminate called without an active exception\n",
                      frames=[*TERMINATE, Frame("_Unwind_ForcedUnwind", LIBGCC), *THREAD_EXIT, *NUMPY_UNIQUE,
                              Frame("_PyEval_EvalFrameDefault", LIBPYTHON)],
                      cleaned_up_in=cleaned_up_in)
    assert child.third_party_crash is not counted
    if counted:
        with pytest.raises(AssertionError, match="1 of 1 children did not exit cleanly"):
            assert_exits_clean([child])
    else:
        assert_exits_clean([child])
