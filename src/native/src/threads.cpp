/*
 * Thread and queue helpers built on Python's threading and queue modules. ThreadGroup starts
 * daemon threads and joins them all, keeping only the first interrupt of a wait. run_concurrently
 * pairs it with a shared FirstFailure, so each task's error is caught on its own thread and the
 * first is raised after every thread is joined. The other helpers drain or feed a queue through
 * Queue's own methods, and let go of locks and references with a check for interpreter
 * finalization.
 */
#include "velquor/threads.hpp"

#include "velquor/raising.hpp"

#include <memory>
#include <utility>

namespace velquor {

namespace {
py::handle thread_class() {
    // Static: the class is looked up once, on the first call.
    static py::handle cls = keep(py::module_::import("threading").attr("Thread"_name));
    return cls;
}

// Joins `thread` even when the wait is interrupted; the first interrupt is kept for the caller.
void join_one(py::handle thread, py::object& interrupted) {
    // A join that an interrupt cuts short is retried until the thread is no longer alive.
    while (truth(thread.attr("is_alive"_name)())) {
        py::object error = error_of([&] { thread.attr("join"_name)(); }, PyExc_BaseException);
        // Only the first interrupt is kept; later ones are dropped.
        if (error && !interrupted) interrupted = std::move(error);
    }
}
}  // namespace

// A group left once the interpreter finalizes belongs to a thread that holds no GIL to join with.
ThreadGroup::~ThreadGroup() noexcept(false) {
    if (interpreter_finalizing()) {
        // The references are given up without being released, since Python objects may no longer
        // be touched.
        for (py::object& thread : threads_) static_cast<void>(thread.release());
        return;
    }
    try {
        py::object failure = error_of([this] { join_all(); }, PyExc_BaseException);
        if (failure) report_unraisable(failure, "joining the threads of a failed call");
    } catch (ThreadExit&) {
        // ThreadExit passes through so the thread can end; any other exception is swallowed by the
        // destructor.
        throw;
    } catch (...) {
    }
}

void ThreadGroup::start(py::handle target, py::tuple args, const std::string& name) {
    threads_.push_back(start_daemon_thread(target, std::move(args), name));
}

void ThreadGroup::join_all() {
    py::object interrupted;
    for (const py::object& thread : threads_) join_one(thread, interrupted);
    // Cleared before the interrupt is raised, so the destructor finds nothing left to join.
    threads_.clear();
    if (interrupted) raise_again(interrupted);
}

void FirstFailure::keep(py::object error) {
    if (!first_) first_ = std::move(error);
}

void FirstFailure::raise_if_any() {
    if (first_) raise_again(first_);
}

FirstFailure::~FirstFailure() { drop_unless_finalizing(first_); }

void run_concurrently(const std::vector<py::object>& tasks, const std::string& thread_name) {
    // Shared with the callable, so the FirstFailure lives as long as any copy of run_task and not
    // just this frame.
    auto first_failure = std::make_shared<FirstFailure>();
    py::cpp_function run_task(
        [first_failure](py::handle task) { first_failure->keep(error_of([&] { task(); }, PyExc_BaseException)); });
    ThreadGroup group;
    for (size_t index = 0; index < tasks.size(); ++index)
        group.start(run_task, py::make_tuple(tasks[index]), thread_name + "-" + std::to_string(index));
    group.join_all();
    // Reached only after every thread is joined; an interrupt raised by join_all skips the task
    // failures.
    first_failure->raise_if_any();
}

const QueueOperations& queue_operations() {
    static const QueueOperations operations = [] {
        py::module_ queue = py::module_::import("queue");
        py::object cls = queue.attr("Queue"_name);
        // Queue's own methods are called with the queue as first argument, so overrides in a Queue
        // subclass are bypassed.
        return QueueOperations{keep(cls.attr("get"_name)), keep(cls.attr("put"_name)),
                               keep(cls.attr("task_done"_name)), keep(queue.attr("Empty"_name))};
    }();
    return operations;
}

void drain_queue(py::handle queue) {
    const QueueOperations& base = queue_operations();
    for (;;) {
        try {
            // block=False: an empty queue raises Empty, which ends the loop.
            base.get(queue, false);
        } catch (py::error_already_set& e) {
            if (!e.matches(base.empty)) throw;
            return;
        }
        // Each item taken is marked done, so a join on the queue does not wait for it.
        base.task_done(queue);
    }
}

void put_stop_markers(py::handle queue, long takers) {
    const QueueOperations& base = queue_operations();
    // One None per taker, e.g. 3 takers get three Nones; zero or fewer get none.
    for (long taker = 0; taker < takers; ++taker) base.put(queue, py::none());
}

HeldPythonLock::HeldPythonLock(py::object lock) : lock_(std::move(lock)) { lock_.attr("acquire"_name)(); }

void release_held_lock(py::handle lock) {
    if (interpreter_finalizing()) return;
    PyObject* arguments[] = {lock.ptr()};
    PyObject* released = PyObject_VectorcallMethod("release"_name.ptr(), arguments, 1, nullptr);
    // Reported as unraisable rather than raised, since this runs from a destructor.
    if (released == nullptr) PyErr_WriteUnraisable(lock.ptr());
    Py_XDECREF(released);
}

HeldPythonLock::~HeldPythonLock() {
    release_held_lock(lock_);
    drop_unless_finalizing(lock_);
}

void release_parking(py::object& obj) noexcept {
    PyObject* released = obj.release().ptr();
    if (interpreter_finalizing()) return;
    parking_at_exit([released] { Py_XDECREF(released); });
}

void drop_unless_finalizing(py::object& obj) {
    if (interpreter_finalizing()) static_cast<void>(obj.release());
    else obj = py::object();
}

py::object start_daemon_thread(py::handle target, py::tuple args, const std::string& name) {
    // daemon=True, so the thread does not hold up interpreter exit.
    py::object thread = thread_class()(py::arg("target") = target, py::arg("args") = std::move(args),
                                       py::arg("name") = name, py::arg("daemon") = true);
    thread.attr("start"_name)();
    return thread;
}

}  // namespace velquor
