// Python threads and locks from C++: a group joins every thread it started, so that a call leaves
// no thread behind; a set of concurrent tasks reports the failure that came first in time; a work
// queue's takers get their stop markers; a Python lock is held for the life of a scope; work runs
// with the GIL released.
//
// Exit with work in flight: when the interpreter finalizes while a daemon thread runs, Python ends
// that thread as soon as it asks for the GIL back, by unwinding its stack (see thread_exit.hpp).
// Nothing here may then touch a Python object: the calls into Python (python_api.hpp) and a wait of our
// own without the GIL park the thread where Python ends it, and the destructors below leave their
// objects alone once the interpreter finalizes.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "velquor/common.hpp"
#include "velquor/context.hpp"

namespace velquor {

// Threads of the `threading` module, so that `threading.enumerate()` and logging see them as
// they see any other thread.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Joins what still runs; an error of that join is reported as unraisable, since a destructor
    // cannot raise it. Not noexcept: a thread that Python ends at exit during the join, should the
    // join ever fail to park it, must be let through (thread_exit.hpp).
    ~ThreadGroup() noexcept(false);

    // Starts a daemon thread called `name` that runs `target(*args)`.
    void start(py::handle target, py::tuple args, const std::string& name);

    // Waits until every started thread has ended; `threading`'s join releases the GIL meanwhile.
    // An error of the wait (an interrupt) is raised once the threads have ended.
    void join_all();

private:
    std::vector<py::object> threads_;
};

// Leaves `obj` to the ending process when the interpreter finalizes (for destructors, which may
// run on a thread that Python is ending and so holds no GIL); drops it otherwise.
void drop_unless_finalizing(py::object& obj);

// Runs `work`, which must not touch Python, with the GIL released. Taking the GIL back parks the
// thread for good should the interpreter finalize meanwhile (python_api.hpp).
template <typename Work>
void without_gil(Work&& work) {
    PyThreadState* state = PyEval_SaveThread();
    try {
        std::forward<Work>(work)();
    } catch (...) {
        PyEval_RestoreThread(state);
        throw;
    }
    PyEval_RestoreThread(state);
}

// The failure that came first in time among the threads that share it; later ones are dropped.
// Only threads holding the GIL touch it, and nothing between the test and the store can let
// another thread in, so the first failure to arrive is the one kept.
class FirstFailure {
public:
    // Keeps `error`, a failure kept as its exception (error_of, context.hpp), unless one is kept
    // already; a null object keeps nothing.
    void keep(py::object error);
    // Raises the kept failure unchanged, if there is one.
    void raise_if_any();

    // Once the interpreter finalizes, the kept failure is left to the ending process.
    ~FirstFailure();

private:
    py::object first_;  // the exception (see caught_error)
};

// Runs each task (a callable without arguments) on a thread of its own, all at once, and waits
// until every one has ended. When any failed, the exception of the task that failed first in
// time is raised unchanged; later failures are dropped.
void run_concurrently(const std::vector<py::object>& tasks, const std::string& thread_name);

// Work handed between threads on a `queue.Queue`, through the operations of `queue.Queue` itself,
// which a subclass cannot replace: its takers can be ended whatever the subclass's own members do.
struct QueueOperations {
    py::handle get, put, task_done;  // queue.Queue's own, called with the queue first
    py::handle empty;                // queue.Empty
};
// Looked up at the first use and kept.
const QueueOperations& queue_operations();

// Takes every item still queued, without waiting, and counts each done, so that `join()` waits only
// for the items being run.
void drain_queue(py::handle queue);
// Puts one stop marker (None) for each of `takers`.
void put_stop_markers(py::handle queue, long takers);

// Releases a Python lock this thread holds, for a lock held longer than one scope. The release
// cannot fail for the thread that holds the lock; should it fail all the same, the error is
// reported as unraisable, since the callers are cleaning up and must not raise. Once the
// interpreter finalizes the lock is left as it is.
void release_held_lock(py::handle lock);

// Holds a Python lock (`threading.Lock`, `RLock`) for the life of the scope. Waiting for it lets
// other threads run. The release cannot fail for the thread that holds the lock; should it fail
// all the same, the error is reported as unraisable, since a destructor cannot raise. Once the
// interpreter finalizes the lock is left as it is.
class HeldPythonLock {
public:
    explicit HeldPythonLock(py::object lock);
    ~HeldPythonLock();
    HeldPythonLock(const HeldPythonLock&) = delete;
    HeldPythonLock& operator=(const HeldPythonLock&) = delete;

private:
    py::object lock_;  // kept alive while held, also if its holder drops it
};

// Drops `obj` now (it becomes null), for an object whose release may run a finaliser that waits
// without the GIL (the pipes of a thread pool closing, say): should Python end the thread there, it
// parks, as it does in a call. Once the interpreter finalizes the object is left to the ending process.
void release_parking(py::object& obj) noexcept;

// `with pool: body(pool)` for a `multiprocessing` thread pool, then its threads joined whether the
// body succeeded or failed: leaving the block only terminates the pool, and its worker threads would
// otherwise end on their own some time after the call has returned. The caller hands the pool over:
// it is released here, its pipes closing as it goes.
template <typename Body>
void with_thread_pool(py::object pool, Body&& body) {
    struct Release {
        py::object& pool;
        ~Release() { release_parking(pool); }
    } release{pool};
    run_finally([&] { with_context(pool, std::forward<Body>(body)); }, [&] { pool.attr("join"_name)(); });
}

// Starts a daemon thread of the `threading` module that runs `target(*args)`, for work nobody waits
// for (one log record sent, say) and for the threads of a group. An empty `name` lets `threading`
// name the thread after its target.
py::object start_daemon_thread(py::handle target, py::tuple args, const std::string& name = "");

}  // namespace velquor
