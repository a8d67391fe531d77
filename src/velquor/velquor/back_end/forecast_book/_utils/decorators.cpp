// decorators: the wrappers that public functions and methods carry, and the access-key lock.
//
// Three of them change a process-wide setting for the length of a call. Calls that overlap, on
// several threads or nested on one, share one change: the first to start saves what the user had,
// the last to end puts it back. A setting is thus never left changed by calls that end out of
// order. One lock and one count per setting keep that bookkeeping; the lock is never held while
// the decorated function runs.
#include "velquor/access_key.hpp"
#include "velquor/annotations.hpp"
#include "velquor/arguments.hpp"
#include "velquor/cfunctions.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/signed_function.hpp"

#include <algorithm>

using namespace velquor::literals;

namespace {
using velquor::Import;

constexpr const char* kApiConfigModule = "velquor.velquor.back_end.api_config";

py::handle getswitchinterval, setswitchinterval;
py::handle catch_warnings, simplefilter;
py::handle update_wrapper, type_var;
py::handle rlock;
py::handle api_config;

const Import imports[] = {
    Import::held("typing", "Any"),
    Import::held("typing", "Callable"),
    Import::held("typing", "Optional"),
    Import::kept("typing", "TypeVar", &type_var),
    Import::kept("functools", "update_wrapper", &update_wrapper),
    Import::kept_only("sys", "getswitchinterval", &getswitchinterval),
    Import::kept_only("sys", "setswitchinterval", &setswitchinterval),
    Import::kept_only("warnings", "catch_warnings", &catch_warnings),
    Import::kept_only("warnings", "simplefilter", &simplefilter),
    Import::kept_only("threading", "RLock", &rlock),
    Import::held("pydantic", "PositiveFloat"),
    Import::kept(kApiConfigModule, "APIConfig", &api_config),
    Import::held("velquor.velquor.back_end.exceptions.silent_denial_fault", "SilentDenialFault"),
};

// The runners the wrappers forward to; private to the wrappers, reachable only through their closures.
py::handle switch_interval_runner, warnings_runner, caching_runner;

// A runner of this module, kept for the wrappers' closures.
template <typename Run>
py::handle runner(py::module_ m, Run* run, const char* name, const char* doc) {
    return velquor::keep(py::cpp_function(run, py::name(name), py::scope(m), doc));
}

double python_default_switch_interval = 0.0;  // read once, when the module loads

// ---- One process-wide setting, changed by overlapping calls --------------------------------------

class SharedSetting {
public:
    // `save` reads the user's value (and may prepare for the change); `undo` puts it back when the
    // first call's value cannot be applied, `finish` when the last call ends.
    using Save = py::object (*)();
    using Restore = void (*)(py::handle saved);

    SharedSetting(Save save, Restore undo, Restore finish) : save_(save), undo_(undo), finish_(finish) {}

    void create_lock() { lock_ = velquor::keep(rlock()); }

    // Applies this call's value; the first of overlapping calls saves the user's value before.
    // When the value cannot be applied, nothing stays changed and the call does not count.
    template <typename Apply>
    void enter(Apply&& apply) {
        velquor::with_context(lock_, [&](py::handle) {
            const bool first = count_ == 0;
            py::object saved = first ? save_() : py::object();
            velquor::run_on_failure(std::forward<Apply>(apply), [&] {
                if (first) undo_(saved);
            });
            if (first) saved_ = saved.release().ptr();
            ++count_;
        });
    }

    // The last of overlapping calls puts the user's value back.
    void leave() {
        velquor::with_context(lock_, [&](py::handle) {
            if (--count_ > 0) return;
            auto saved = py::reinterpret_steal<py::object>(saved_);
            saved_ = nullptr;
            finish_(saved);
        });
    }

private:
    Save save_;
    Restore undo_;
    Restore finish_;
    py::handle lock_;
    long count_ = 0;
    PyObject* saved_ = nullptr;  // owned while count_ > 0; never left for the interpreter's exit
};

// `func(*args, **kwargs)` with `setting` changed by `apply` for the length of the call.
template <typename Apply>
py::object call_with(SharedSetting& setting, Apply&& apply, py::handle func, const py::tuple& args,
                     const py::dict& kwargs) {
    setting.enter(std::forward<Apply>(apply));
    py::object result;
    velquor::run_finally([&] { result = velquor::owned(PyObject_Call(func.ptr(), args.ptr(), kwargs.ptr())); },
                         [&] { setting.leave(); });
    return result;
}

// ---- The thread switch interval ------------------------------------------------------------------

py::object current_switch_interval() { return getswitchinterval(); }
void keep_switch_interval(py::handle) {}
// Never above the interpreter's default once the calls are over, whatever it was before them.
void end_switch_interval(py::handle before) {
    const double restored = std::min(py::cast<double>(before), python_default_switch_interval);
    setswitchinterval(restored);
}
SharedSetting switch_interval(current_switch_interval, keep_switch_interval, end_switch_interval);

py::object run_with_switch_interval(py::object func, py::object interval, py::tuple args, py::dict kwargs) {
    return call_with(switch_interval, [&] { setswitchinterval(interval); }, func, args, kwargs);
}

void define_switch_interval(py::module_ m) {
    python_default_switch_interval = py::cast<double>(current_switch_interval());
    m.attr("PYTHON_DEFAULT_SWITCH_INTERVAL"_name) = python_default_switch_interval;
    switch_interval_runner = runner(m, &run_with_switch_interval, "run_with_switch_interval",
                                    "Runs `func` under the switch interval.");
    switch_interval.create_lock();
}

// ---- The warning filters ---------------------------------------------------------------------------

// The filters and display hooks are saved (and later restored) by a warning-catching context.
py::object enter_catching_context() {
    py::object context = catch_warnings();
    context.attr("__enter__"_name)();
    return context;
}
void leave_catching_context(py::handle context) { context.attr("__exit__"_name)(py::none(), py::none(), py::none()); }
SharedSetting warning_filters(enter_catching_context, leave_catching_context, leave_catching_context);

// Every call puts "ignore" first again, even when a running call's function changed the filters.
py::object run_ignoring_warnings(py::object func, py::tuple args, py::dict kwargs) {
    return call_with(warning_filters, [] { simplefilter("ignore"); }, func, args, kwargs);
}

void define_warning_filters(py::module_ m) {
    warnings_runner = runner(m, &run_ignoring_warnings, "run_ignoring_warnings",
                             "Runs `func` with every warning suppressed.");
    warning_filters.create_lock();
}

// ---- The caching switch ------------------------------------------------------------------------------

py::object current_caching() { return api_config.attr("allow_caching"_name); }
void set_caching(py::handle allowed) { api_config.attr("allow_caching"_name) = allowed; }
SharedSetting caching(current_caching, set_caching, set_caching);

py::object run_with_caching(py::object func, py::tuple args, py::dict kwargs) {
    return call_with(caching, [] { set_caching(Py_True); }, func, args, kwargs);
}

void define_caching(py::module_ m) {
    caching_runner = runner(m, &run_with_caching, "run_with_caching",
                            "Runs `func` with the request cache switched on.");
    caching.create_lock();
}

// ---- Wrappers ----------------------------------------------------------------------------------

// The wrappers are host functions: the argument validation applied above them accepts nothing
// else, and a host function binds as a method in a class body. Each forwards its call, with what
// it closes over, to a runner of this module; the closure keeps those values visible to the
// garbage collector.
// A wrapper of `func` that carries its name, documentation, annotations and `__wrapped__`, so that
// inspecting it shows `func`'s own signature.
template <typename... Bound>
py::object wrapper_of(py::handle func, py::handle run, Bound&&... bound) {
    py::object wrapper = velquor::forwarding_function(run, py::make_tuple(std::forward<Bound>(bound)...));
    return update_wrapper(wrapper, func);
}

py::object mitigate_thread_switching_overhead(py::object switch_interval) {
    // An identity test: 0 stays 0, and every call of the decorated function then fails.
    if (switch_interval.is_none()) switch_interval = py::float_(python_default_switch_interval);
    return py::cpp_function(
        [switch_interval](py::object func) { return wrapper_of(func, switch_interval_runner, func, switch_interval); },
        py::name("decorator"), py::arg("func"), py::pos_only(),
        "Wraps `func` so that it runs under the chosen thread switch interval.");
}

py::object ignore_warnings(py::object func) { return wrapper_of(func, warnings_runner, func); }

py::object enforce_caching(py::object func) { return wrapper_of(func, caching_runner, func); }

void define_wrappers(py::module_ m) {
    m.attr("T"_name) = type_var("T");
    m.attr("PosFloat"_name) = velquor::annotation(m, "PositiveFloat");
    m.attr("Decorator_type"_name) = velquor::annotation(m, "Callable[[Callable[..., Any]], Callable[..., Any]]");
    // The default is the setting as it is now; later changes of the setting do not reach it.
    m.def("mitigate_thread_switching_overhead", &mitigate_thread_switching_overhead,
          py::arg("switch_interval") = api_config.attr("thread_pool_switch_interval"_name),
          "A decorator: the function runs under the given thread switch interval (None: the interpreter's default).");
    m.def("ignore_warnings", &ignore_warnings, py::arg("func"), py::pos_only(),
          "Wraps `func` so that every warning is suppressed while it runs.");
    m.def("enforce_caching", &enforce_caching, py::arg("func"), py::pos_only(),
          "Wraps `func` so that it runs with the request cache switched on.");
}

// ---- The access-key lock -------------------------------------------------------------------------

// `self` is the locked function.
PyObject* func_wrapper(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return velquor::guarded([&] {
        velquor::KeyedCall call = velquor::parse_keyed_call("func_wrapper", args, nargs, kwnames);
        velquor::validate_access_key(call.access_key);
        return PyObject_CallOneArg(self, call.x.ptr());
    });
}

PyMethodDef func_wrapper_def = {
    "func_wrapper", velquor::fastcall_with_keywords(func_wrapper), METH_FASTCALL | METH_KEYWORDS,
    "func_wrapper(x, /, *, access_key)\n--\n\nThe locked function of `x`, for a caller that presents the internal "
    "access key."};

py::handle this_module;

py::object requires_access_key(py::object func) {
    return velquor::bound_function(func_wrapper_def, func, py::reinterpret_borrow<py::module_>(this_module));
}

void define_access_key_lock(py::module_ m) {
    this_module = m;
    m.def("requires_access_key", &requires_access_key, py::arg("func"), py::pos_only(),
          "Locks a one-argument function: the result takes `x` and only the internal access key.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Decorators: thread switch interval, silenced warnings, forced caching, the access-key lock.";
    define_switch_interval(m);
    define_warning_filters(m);
    define_caching(m);
    define_wrappers(m);
    define_access_key_lock(m);
}
