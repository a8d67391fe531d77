// PaceLine: the work queue of the fetch engine's chunk fetch. Its takes are spaced evenly in time,
// counted from the first take, so that chunk statements start at no more than a fixed rate.
//
// Elapsed time is read from the monotonic clock: a step of the wall clock can neither stall the
// takers nor let a burst through.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/protocols.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/threads.hpp"

using namespace velquor::literals;

namespace {
using velquor::as_double;
using velquor::Import;
using velquor::monotonic_seconds;
using velquor::truth;

// ---- Names bound when the module loads ----------------------------------------------------------

py::handle queue_class, new_lock, positive_int, typing_list;
const Import imports[] = {
    Import::kept("queue", "Queue", &queue_class),
    Import::kept_only("threading", "Lock", &new_lock),
    // Declared field types that the module does not hold as names of its own.
    Import::kept_only("pydantic", "PositiveInt", &positive_int),
    Import::kept_only("typing", "List", &typing_list),
};

// The base queue's constructor; its other operations, which the line uses beside its paced take,
// come from the helper layer (velquor::queue_operations).
py::handle base_init;

// What the takers of one line share besides the line's own fields: the pacing sleep, which ends
// early once the line is closed, and the thread that is pacing now.
class Pacer {
public:
    // Sleeps for `seconds` with the GIL released, or until the line is closed. A take that is due
    // still lets the threads waiting for the GIL run, but sets no timer: the kernel would round
    // even an elapsed deadline up by its timer slack, tens of microseconds on every take.
    void sleep(double seconds) {
        velquor::without_gil([&] {
            if (seconds <= 0.0) {
                std::this_thread::yield();
                return;
            }
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return closed_.load(); });
        });
    }

    void close() {
        {
            // Set under the mutex, so that a sleeper cannot miss it between its test and its wait.
            std::lock_guard<std::mutex> hold(mutex_);
            closed_.store(true);
        }
        wake_.notify_all();
    }

    // Read by takers holding the GIL, which never wait for the mutex.
    bool closed() const { return closed_.load(); }

    // The line's lock is plain: a thread that came back to pace while it paces (a finaliser run by
    // an allocation of the pacing step) would wait for itself for good, so it is refused instead.
    void refuse_reentry() const {
        if (pacing_thread_.load() == PyThread_get_thread_ident())
            velquor::raise_error(PyExc_RuntimeError, "PaceLine.get() was called again by the thread that is pacing it.");
    }
    void mark_pacing(bool pacing) { pacing_thread_.store(pacing ? PyThread_get_thread_ident() : 0); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> closed_{false};
    std::atomic<unsigned long> pacing_thread_{0};
};

// Marks the thread that paces for the life of the scope, inside the line's lock.
class PacingMark {
public:
    explicit PacingMark(Pacer& pacer) : pacer_(pacer) { pacer_.mark_pacing(true); }
    ~PacingMark() { pacer_.mark_pacing(false); }
    PacingMark(const PacingMark&) = delete;
    PacingMark& operator=(const PacingMark&) = delete;

private:
    Pacer& pacer_;
};

constexpr const char* kPacerAttribute = "_PaceLine__pacer";
constexpr const char* kPacerCapsule = "velquor.PaceLine.pacer";

py::capsule new_pacer() {
    return py::capsule(new Pacer(), kPacerCapsule, [](PyObject* capsule) {
        delete static_cast<Pacer*>(PyCapsule_GetPointer(capsule, kPacerCapsule));
    });
}

// The capsule keeps the pacer alive while the caller holds it, also if the attribute is replaced.
struct PacerRef {
    py::object capsule;
    Pacer* pacer;
};

PacerRef pacer_of(py::handle self) {
    py::object capsule = self.attr(kPacerAttribute);
    void* pacer = PyCapsule_GetPointer(capsule.ptr(), kPacerCapsule);
    if (pacer == nullptr) velquor::raise_pending();
    return {std::move(capsule), static_cast<Pacer*>(pacer)};
}

// ---- Construction -----------------------------------------------------------------------------

void init(py::object self, py::object max_num_requests_per_second) {
    base_init(self);
    self.attr("max_num_requests_per_second"_name) = max_num_requests_per_second;
    self.attr("lock"_name) = new_lock();
    self.attr("logger"_name) = py::list();
    self.attr("raised_NoPlanFault"_name) = false;
    self.attr(kPacerAttribute) = new_pacer();
}

// ---- Clock ------------------------------------------------------------------------------------

py::float_ start_time(py::handle) { return py::float_(monotonic_seconds()); }

py::object min_request_duration(py::handle self) {
    return velquor::owned(PyNumber_TrueDivide(py::int_(1).ptr(), self.attr("max_num_requests_per_second"_name).ptr()));
}

// The clock is read before the start time, so the reading that fixes the start gives 0.0.
py::float_ time_elapsed(py::handle self) {
    const double now = monotonic_seconds();
    const double elapsed = now - as_double(self.attr("start_time"_name));
    return py::float_(elapsed > 0.0 ? elapsed : 0.0);
}

py::object logger_fractional_len_cap(py::handle self) {
    return velquor::owned(PyNumber_Multiply(time_elapsed(self).ptr(), self.attr("max_num_requests_per_second"_name).ptr()));
}

// ---- Taking -----------------------------------------------------------------------------------
// The pacing step and its parts are members of their own, but a take calls them directly: they
// run once per chunk of every request.

py::float_ calculate_sleep_duration(py::handle self) {
    const double taken = static_cast<double>(py::len(self.attr("logger"_name)));
    const double allowed = as_double(logger_fractional_len_cap(self));
    const double duration = (taken - allowed) * as_double(self.attr("min_request_duration"_name));
    return py::float_(duration > 0.0 ? duration : 0.0);
}

void protect_database_server(py::handle self) {
    PacerRef ref = pacer_of(self);
    ref.pacer->sleep(as_double(calculate_sleep_duration(self)));
    py::object elapsed = time_elapsed(self).attr("__round__"_name)(4);
    self.attr("logger"_name).attr("append"_name)(py::str("Time elapsed: ") + py::repr(elapsed));
}

// The oldest item; on a closed line, which gets no more work, the stop marker once it is empty.
py::object take(py::handle self, const Pacer& pacer) {
    const velquor::QueueOperations& base = velquor::queue_operations();
    if (!pacer.closed()) return base.get(self);
    try {
        return base.get(self, false);
    } catch (py::error_already_set& e) {
        if (!e.matches(base.empty)) throw;
    }
    return py::none();
}

py::object get(py::handle self) {
    PacerRef ref = pacer_of(self);
    if (!truth(self.attr("raised_NoPlanFault"_name)) && !ref.pacer->closed()) {
        ref.pacer->refuse_reentry();
        velquor::HeldPythonLock held(self.attr("lock"_name));
        PacingMark mark(*ref.pacer);
        protect_database_server(self);
    }
    py::object item = take(self, *ref.pacer);
    if (!item.is_none() && !PyTuple_CheckExact(item.ptr())) {
        // The refused item has left the queue: it counts as done, so that join() does not wait for it.
        velquor::queue_operations().task_done(self);
        velquor::raise_expected("tuple", item);
    }
    return item;
}

// ---- Ending -----------------------------------------------------------------------------------

// Items still queued leave unrun, each counted done, so that join() waits only for the items
// being run. The line stays open: its takers go on pacing and then wait for an item.
void drop_queued_items(py::handle self) { velquor::drain_queue(self); }

// Once the engine's wait is over, nothing on the line is wanted any more: items still queued are
// dropped, every taker gets a stop marker, one put for each, and the pacing ends for good (a taker
// asleep in its step wakes at once); a closed line hands out a marker when it is empty.
//
// The line closes last: the drop and the puts run Python code, which lets other threads in, and a
// taker that found the line closed before its marker was put would take an item that is being
// dropped, or leave with an uncounted marker, whose task_done() then counts one item too many.
void release_takers(py::object self, py::handle number_takers) {
    velquor::require_exact(number_takers, &PyLong_Type, "number_takers");
    const long takers = PyLong_AsLong(number_takers.ptr());
    if (takers == -1 && PyErr_Occurred()) velquor::raise_pending();
    // A line has at most as many takers as a request can have worker threads (a 16-bit count).
    if (takers < 0 || takers > 32767) velquor::raise_error(PyExc_ValueError, "A pace line has between 0 and 32767 takers.");
    PacerRef ref = pacer_of(self);
    velquor::drain_queue(self);
    velquor::put_stop_markers(self, takers);
    ref.pacer->close();
}

// ---- The class -------------------------------------------------------------------------------

void define_pace_line(py::module_ m) {
    base_init = velquor::keep(queue_class.attr("__init__"_name));
    py::dict ns;
    ns["__doc__"] = "PaceLine(max_num_requests_per_second)\n--\n\nA first-in-first-out work queue whose takes are "
                    "spaced evenly in time.";
    ns["__annotations__"] = velquor::annotations(m, {
        {"max_num_requests_per_second", positive_int},
        {"lock", py::type::of(new_lock())},
        {"logger", typing_list[velquor::type_handle(PyUnicode_Type)]},
        {"raised_NoPlanFault", "bool"},
    });
    velquor::ClassBuilder(m, "PaceLine", py::make_tuple(queue_class), ns)
        .method("__init__", &init, py::arg("max_num_requests_per_second"),
                "An empty unbounded queue that hands out at most the given number of items per second.")
        .method("get", &get, "The oldest item, taken at the paced rate; blocks while the queue is empty.")
        .method("_protect_database_server", &protect_database_server,
                "The pacing step: sleeps until this take's slot and records the elapsed time.")
        .method("_PaceLine__calculate_sleep_duration", &calculate_sleep_duration,
                "Seconds until the slot of the next paced take; 0.0 when it is due.")
        .cached_property("start_time", &start_time, "The clock reading of the first paced take, in seconds.")
        .cached_property("min_request_duration", &min_request_duration, "Seconds between two paced takes.")
        .property("time_elapsed", &time_elapsed, "Seconds since the first paced take.")
        .property("logger_fractional_len_cap", &logger_fractional_len_cap,
                  "The number of takes, with a fraction, that the rate allows by now.")
        .method("_drop_queued_items", &drop_queued_items,
                "Drops the items still queued, each counted done; the line stays open.")
        .method("_release_takers", &release_takers, py::arg("number_takers"),
                "Ends the pacing for good, drops what is still queued and hands each taker a stop marker.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The paced work queue of the fetch engine.";
    define_pace_line(m);
}
