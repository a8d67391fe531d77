// A thread that Python ends while the interpreter finalizes. Python 3.11 ends a daemon thread that
// asks for the GIL back after finalizing has begun by unwinding its stack (pthread_exit's forced
// unwind), wherever it is: inside a sleep, a lock's wait or a socket read that our code called.
// Two rules follow for every frame of ours that such a thread can pass:
//   - the unwind cannot be stopped, only passed on: a `catch (...)` rethrows it first,
//     `catch (velquor::ThreadExit&) { throw; }`, and runs none of its clean-up;
//   - the thread holds no GIL then: a destructor that would touch a Python object leaves it once
//     `interpreter_finalizing()`, since the process is ending anyway.
// Needs only Python.h, so that the error-class modules, built without pybind11, use it too.
#pragma once
#include <Python.h>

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

}  // namespace velquor
