// A thread that Python ends while the interpreter finalizes. Python 3.11 ends a daemon thread that
// asks for the GIL back after finalizing has begun by unwinding its stack (pthread_exit's forced
// unwind), wherever it is: inside a sleep, a lock's wait, a socket read, or any Python code that
// lets another thread have the GIL for a moment. The thread holds no GIL while it unwinds, so no
// frame of ours may be unwound:
//   - every C API function that may run Python code parks the thread right where Python ends it
//     (parking_at_exit below, which python_api.hpp wraps around each of them, for pybind11's calls
//     too), so that the innermost frame of ours stops the unwinding and none above it runs a clean-up;
//   - should an unwind reach a frame of ours all the same (a call into another library that ends
//     the thread in its own frames), it cannot be stopped there, only passed on: a `catch (...)`
//     rethrows it first, `catch (velquor::ThreadExit&) { throw; }`, and runs none of its clean-up;
//     a destructor that would touch a Python object leaves it once `interpreter_finalizing()`,
//     since the process is ending anyway.
// Needs only Python.h, so that the error-class modules, built without pybind11, use it too.
#pragma once
#include <Python.h>

#include <chrono>
#include <thread>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace velquor {

#if defined(__GLIBCXX__)
using ThreadExit = abi::__forced_unwind;
#else
struct ThreadExit {};  // the other runtimes end such a thread without unwinding it
#endif

// True once the interpreter finalizes: from then on a thread other than the finalizing one never
// gets the GIL back. Safe to call without the GIL.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The thread waits for good, without the GIL: what a thread does instead of taking the GIL back from
// a finalizing interpreter (Python 3.14 does the same with such threads). The process ends around it.
[[noreturn]] inline void park_thread_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Runs `call`, a call into Python on the C API (a function call, an import, the GIL taken back)
// that owns no reference of its own, and gives back what it returns. Should Python end the thread
// inside it, the thread parks right here: none of the frames above unwinds, so none of their
// Python objects is released without the GIL. Staying inside the handler is what stops the
// unwinding (leaving it without a rethrow would abort the process).
template <typename Call>
decltype(auto) parking_at_exit(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (ThreadExit&) {
        park_thread_for_good();
    }
}

}  // namespace velquor
