// Modules whose one content is an error class, made on the C API alone (library velquor_errors).
// Such a module needs nothing of pybind11, and its headers cost every module that includes them
// seconds of compile time; only these modules use this header, the rest of the helper layer is
// pybind11's. A module reads:
//
//     VELQUOR_ERROR_MODULE(m) {
//         velquor::errors::define_error_class(m, {
//             .name = "LinkLostFault",
//             .doc = "The database connection was closed.",
//             .bases = {{"velquor.velquor.exceptions", "SilentMinorFault"}, PyExc_ConnectionError},
//             .final = true,
//         });
//     }
//
// The class is made like ClassBuilder makes one (the metaclass its bases call for, the module's
// name as `__module__`), has no docstring of its own (`doc` is the module's, like every error class
// of the package), and the module is made once per process, as a pybind11 module is.
#pragma once
#define PY_SSIZE_T_CLEAN
// The C API whose calls park a thread that Python ends at exit (thread_exit.hpp).
#include "velquor/python_api.hpp"

#include <initializer_list>

namespace velquor::errors {

// Thrown once a C API call has set the pending Python error; the module's entry points turn it
// back into their failure value.
struct PythonError {};

// A new reference, released at the end of its scope.
class Ref {
public:
    Ref() = default;
    // Takes a new reference; nullptr means that the call that returned it set an error.
    explicit Ref(PyObject* owned) : ptr_(owned) {
        if (ptr_ == nullptr) throw PythonError{};
    }
    Ref(Ref&& other) noexcept : ptr_(other.release()) {}
    Ref& operator=(Ref&& other) noexcept {
        Py_XSETREF(ptr_, other.release());
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (!interpreter_finalizing()) Py_XDECREF(ptr_);
    }

    PyObject* get() const { return ptr_; }
    PyObject* release() {
        PyObject* owned = ptr_;
        ptr_ = nullptr;
        return owned;
    }

private:
    PyObject* ptr_ = nullptr;
};

// `obj.name(args...)`.
Ref call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args = {});

// `module.name`, imported now.
Ref imported(const char* module, const char* name);

// logging.getLogger(<module's dotted name>).
Ref module_logger(PyObject* module);

// `super(cls, self).__init__(args...)`: the next constructor in the instance's method order.
void init_next(PyObject* cls, PyObject* self, std::initializer_list<PyObject*> args);

// TypeError "Argument '<name>' has incorrect type (expected str, got <type>)" unless `obj` is
// exactly a `str` or None.
void require_str_or_none(PyObject* obj, const char* name);

// The same TypeError, naming `type`, unless `obj` is an instance of `type` or of a subclass of it.
void require_instance(PyObject* obj, PyObject* type, const char* name);

// A base class: a builtin exception such as PyExc_ConnectionError, or `module.name`, imported when
// the class is made.
struct Base {
    Base(PyObject* builtin) : builtin(builtin) {}
    Base(const char* module, const char* name) : module(module), name(name) {}
    PyObject* builtin = nullptr;
    const char* module = nullptr;
    const char* name = nullptr;
};

// A text constant declared for type checkers: `name: typing.<qualifier>[str] = value`.
struct Constant {
    const char* name;
    const char* qualifier;  // a typing qualifier: "Final" or "ClassVar"
    const char* value;
};

// The class's own `__init__(self, /, <parameters>)`: every parameter is optional (None when not
// given) and taken by position or keyword; `body` gets the instance and the arguments in that
// order, and reports a failure by throwing PythonError with the error set. Without a body the
// arguments go, unchanged and by position, to the next constructor in the instance's method order.
// It lives as long as the process (a constant of the module).
struct Initializer {
    // Starts with the text signature that `inspect` reads: "__init__(self, /, message=None)\n--\n\n".
    const char* doc;
    const char* const* parameters;
    int count;  // at most kMaxParameters
    void (*body)(PyObject* self, PyObject* const* arguments) = nullptr;
};
inline constexpr int kMaxParameters = 4;

// `__init__(self, /, message=None)` handing the message unchanged to the base: for an error class
// built with one optional message, by position or by name, on a base that takes it by position only.
extern const Initializer message_only;

struct ErrorClass {
    const char* name;
    const char* doc;  // the module's docstring
    std::initializer_list<Base> bases;
    std::initializer_list<Constant> constants = {};
    const Initializer* init = nullptr;
    bool final = false;  // the `typing.final` marker: no run-time effect, read by type checkers
};

// Makes the class, adds it to `module` and returns it, kept for good (its constructor may use it
// whatever becomes of the module's attribute).
PyObject* define_error_class(PyObject* module, const ErrorClass& cls);

// The entry points of an error module: made once per process, then `define(module)` runs.
PyObject* init_module(PyModuleDef* def);
int exec_module(PyObject* module, void (*define)(PyObject*));
PyObject* create_module(PyObject* spec, PyModuleDef* def);

}  // namespace velquor::errors

#define VELQUOR_ERROR_CONCAT_(a, b) a##b
#define VELQUOR_ERROR_CONCAT(a, b) VELQUOR_ERROR_CONCAT_(a, b)
#define VELQUOR_ERROR_STRING_(a) #a
#define VELQUOR_ERROR_STRING(a) VELQUOR_ERROR_STRING_(a)

// The module's init function, named after VELQUOR_MODULE_NAME as the build defines it; the block
// that follows defines the module's content in `variable`.
#define VELQUOR_ERROR_MODULE(variable)                                                               \
    static void velquor_define_module(PyObject*);                                                    \
    static int velquor_exec_module(PyObject* module) {                                               \
        return ::velquor::errors::exec_module(module, &velquor_define_module);                       \
    }                                                                                                \
    PyMODINIT_FUNC VELQUOR_ERROR_CONCAT(PyInit_, VELQUOR_MODULE_NAME)() {                            \
        static PyModuleDef_Slot slots[] = {                                                          \
            {Py_mod_create, reinterpret_cast<void*>(&::velquor::errors::create_module)},             \
            {Py_mod_exec, reinterpret_cast<void*>(&velquor_exec_module)},                            \
            VELQUOR_ERROR_INTERPRETERS_SLOT{0, nullptr}};                                            \
        static PyModuleDef def = {PyModuleDef_HEAD_INIT, VELQUOR_ERROR_STRING(VELQUOR_MODULE_NAME),  \
                                  nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};            \
        return ::velquor::errors::init_module(&def);                                                 \
    }                                                                                                \
    static void velquor_define_module([[maybe_unused]] PyObject* variable)

// The class is kept in a static of the module: one interpreter per process, as for pybind11's.
#ifdef Py_mod_multiple_interpreters
#define VELQUOR_ERROR_INTERPRETERS_SLOT {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#else
#define VELQUOR_ERROR_INTERPRETERS_SLOT
#endif
