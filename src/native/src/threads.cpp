#include "velquor/threads.hpp"

#include "velquor/guard.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace velquor {

namespace {
py::handle thread_class() {
    static py::handle cls = keep(py::module_::import("threading").attr("Thread"_name));
    return cls;
}

// Joins `thread` even when the wait is interrupted; the first interrupt is kept for the caller.
void join_one(py::handle thread, std::optional<py::error_already_set>& interrupted) {
    while (truth(thread.attr("is_alive"_name)())) {
        try {
            blocking_call(thread.attr("join"_name));
        } catch (ThreadExit&) {
            throw;
        } catch (...) {
            translate_current_exception();
            py::error_already_set error;
            if (!interrupted) interrupted = std::move(error);
        }
    }
}
}  // namespace

// A group destroyed by the unwinding of a thread that Python is ending has no GIL to join with.
ThreadGroup::~ThreadGroup() {
    if (interpreter_finalizing()) {
        for (py::object& thread : threads_) static_cast<void>(thread.release());
        return;
    }
    try {
        join_all();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("joining the threads of a failed call");
    } catch (...) {
    }
}

void ThreadGroup::start(py::handle target, py::tuple args, const std::string& name) {
    threads_.push_back(start_daemon_thread(target, std::move(args), name));
}

void ThreadGroup::join_all() {
    std::optional<py::error_already_set> interrupted;
    for (const py::object& thread : threads_) join_one(thread, interrupted);
    threads_.clear();
    if (interrupted) throw std::move(*interrupted);
}

void FirstFailure::keep_current() {
    translate_current_exception();
    auto error = std::make_unique<py::error_already_set>();
    if (!first_) first_ = std::move(error);
}

void FirstFailure::raise_if_any() {
    if (first_) throw std::move(*first_);
}

// The error's destructor would ask for the GIL.
FirstFailure::~FirstFailure() {
    if (interpreter_finalizing()) static_cast<void>(first_.release());
}

void run_concurrently(const std::vector<py::object>& tasks, const std::string& thread_name) {
    auto first_failure = std::make_shared<FirstFailure>();
    py::cpp_function run_task([first_failure](py::handle task) {
        try {
            blocking_call(task);
        } catch (ThreadExit&) {
            throw;
        } catch (...) {
            first_failure->keep_current();
        }
    });
    ThreadGroup group;
    for (size_t index = 0; index < tasks.size(); ++index)
        group.start(run_task, py::make_tuple(tasks[index]), thread_name + "-" + std::to_string(index));
    group.join_all();
    first_failure->raise_if_any();
}

const QueueOperations& queue_operations() {
    static const QueueOperations operations = [] {
        py::module_ queue = py::module_::import("queue");
        py::object cls = queue.attr("Queue"_name);
        return QueueOperations{keep(cls.attr("get"_name)), keep(cls.attr("put"_name)),
                               keep(cls.attr("task_done"_name)), keep(queue.attr("Empty"_name))};
    }();
    return operations;
}

void drain_queue(py::handle queue) {
    const QueueOperations& base = queue_operations();
    for (;;) {
        try {
            base.get(queue, false);
        } catch (py::error_already_set& e) {
            if (!e.matches(base.empty)) throw;
            return;
        }
        base.task_done(queue);
    }
}

void put_stop_markers(py::handle queue, long takers) {
    const QueueOperations& base = queue_operations();
    for (long taker = 0; taker < takers; ++taker) base.put(queue, py::none());
}

HeldPythonLock::HeldPythonLock(py::object lock) : lock_(std::move(lock)) { blocking_call(lock_.attr("acquire"_name)); }

void release_held_lock(py::handle lock) {
    if (interpreter_finalizing()) return;
    PyObject* released = PyObject_CallMethod(lock.ptr(), "release", nullptr);
    if (released == nullptr) PyErr_WriteUnraisable(lock.ptr());
    Py_XDECREF(released);
}

HeldPythonLock::~HeldPythonLock() {
    release_held_lock(lock_);
    drop_unless_finalizing(lock_);
}

void drop_unless_finalizing(py::object& obj) {
    if (interpreter_finalizing()) static_cast<void>(obj.release());
    else obj = py::object();
}

void park_thread_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

namespace {
// Nothing inside the try block owns a reference: a thread parked in the handler releases none.
py::object call_parking_at_exit(PyObject* callable, PyObject* args, PyObject* kwargs) {
    PyObject* result = nullptr;
    try {
        result = PyObject_Call(callable, args, kwargs);
    } catch (ThreadExit&) {
        // Staying inside the handler is what keeps the unwinding from going on (leaving it without
        // a rethrow would abort the process).
        park_thread_for_good();
    }
    return owned(result);
}
}  // namespace

py::object blocking_call(py::handle callable) {
    static const py::handle no_arguments = keep(py::tuple());
    return call_parking_at_exit(callable.ptr(), no_arguments.ptr(), nullptr);
}

py::object blocking_call(py::handle callable, const py::tuple& args, py::handle kwargs) {
    return call_parking_at_exit(callable.ptr(), args.ptr(), kwargs.ptr());
}

void take_gil_back(PyThreadState* state) {
    if (interpreter_finalizing()) park_thread_for_good();
    PyEval_RestoreThread(state);
}

py::object start_daemon_thread(py::handle target, py::tuple args, const std::string& name) {
    py::object thread = thread_class()(py::arg("target") = target, py::arg("args") = std::move(args),
                                       py::arg("name") = name, py::arg("daemon") = true);
    // `start` waits until the new thread runs.
    blocking_call(thread.attr("start"_name));
    return thread;
}

}  // namespace velquor
