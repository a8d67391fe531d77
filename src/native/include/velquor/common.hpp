// The helper layer shared by every module, one header per concern (namespace velquor):
//
//   common.hpp      this index; the pybind11 alias, objects kept for good, checked C API results, truth,
//                   interned attribute names
//   thread_exit.hpp a thread that Python ends at exit: parking it, the unwind to pass on, the finalizing test
//   python_api.hpp  the C API under its own names, each function that may run Python code in its parking
//                   form: ours and pybind11's calls of it park a thread ended at exit (before pybind11)
//   guard.hpp       the one way from a C++ exception to the pending Python error (C slots, entry points)
//   raising.hpp     raising: without a cause, builtin errors, formatted messages, while one is handled
//   argcheck.hpp    exact-type argument checks and their fixed messages
//   arguments.hpp   argument parsing that never shows values: C slots and C methods, `name(x, /, *, access_key)` vectorcalls
//   cfunctions.hpp  functions made from PyMethodDef entries (module functions, bound C functions)
//   text.hpp        UTF-8 views, strict decoding, the text tests
//   imports.hpp     other modules' names: bound at load by one table of named rows, types, entry points
//   annotations.hpp type annotations written as text, evaluated in the declaring module's namespace
//   module.hpp      what a module knows about itself: logger, folder and its files, late-bound
//                   globals, the monotonic clock
//   exttype.hpp     types made from a PyType_Spec; their GC slots generated from their object fields
//   pickling.hpp    the fixed refusal of pickling and copying
//   error_class.hpp modules whose one content is an error class, on the C API alone (no pybind11)
//   pyclass.hpp     classes whose bases are Python classes (ClassBuilder), the thread-safe cached property
//   pybind_class.hpp pybind11 classes usable only once constructed; internal classes; a method's checked self
//   secrets.hpp     secrets kept out of encoding and decoding errors
//   context.hpp     `with` blocks from C++
//   files.hpp       files replaced atomically; files read back (regular files only, one short warning
//                   when damaged)
//   user_folders.hpp the add-in's folder among the user's files (AppData, else the home folder)
//   reference_tables.hpp the reference tables a client may read, and the denial of any other
//   signed_function.hpp functions made in C++ that show a Python signature (for validators and help)
//   access_key.hpp  the internal access key and its check
//   abi/            the layouts and entry points that modules bind at load: dummy_extension_type,
//                   frozen_seq, encrypter, text_kit
//   pch.hpp         the precompiled header (build only; never include it)
//
// One way for each concern (the module named is the one to copy):
//   imports        one `velquor::Import` table of named rows (held, kept, kept_only, late,
//                  module_object, kept_module, every_public_name, on_first_use, late_on_first_use),
//                  bound first in init; a name used on a call path is a kept row, one that callers may
//                  replace a late row, a heavy library's name that only some calls need an
//                  on_first_use row; a module looked up only when used is a `LateModule`. No other
//                  import in a module.
//                                                      model: front_end/outlook_table.cpp
//   annotations    text evaluated in the module's namespace: `annotations(m, {...})` for a class,
//                  Parameter, ClassConstant and return types as text (objects only for names the
//                  module does not hold)                model: back_end/forecast_book/forecast_book.cpp
//   registration   each section of a file is followed by its own small `define_<section>(m)`; the
//                  C++ function of a member has its Python name without leading underscores or
//                  mangling (`_get` -> `get`, `__enter__` -> `enter`); where that clashes, a private
//                  name keeps one underscore and a class-private one gets `private_`
//                                                      model: back_end/_store_gateway.cpp
//   attribute names `obj.attr("name"_name)` (this file): interned once per place of use, so that
//                  lookups hit the type's attribute cache; a text made at run time only where the
//                  name is not known when compiling
//   text tests     contains / starts_with / ends_with / equals (text.hpp), nothing else
//   raising        raising.hpp and argcheck.hpp; after a failed C API call owned / checked /
//                  raise_pending (this file); never `throw py::value_error` and the like
//   side by side   ThreadGroup, run_concurrently, start_daemon_thread (threads.hpp); a thread pool
//                  (with_thread_pool) only where the design names one; a wait of our own without the
//                  GIL through without_gil (threads.hpp), never pybind11's gil_scoped_release
//                                                      model: back_end/forecast_book/fetch_motor/_fetch_motor.cpp
//   exit in flight whatever our C++ asks of Python (a call, an import, an attribute or an item, an
//                  operator, a comparison, len, iteration, str, truth, an instance test, a conversion)
//                  parks a thread that Python ends inside it, so that no frame of ours unwinds: the C
//                  API's names are their parking forms (python_api.hpp, included first in every unit),
//                  which pybind11 reaches too, so a call site writes the C API or pybind11 as usual; a
//                  wait of our own without the GIL goes through without_gil, and an object whose
//                  finaliser may wait is dropped through release_parking (threads.hpp). No
//                  py::error_already_set lives across a call: a failure kept for later is its
//                  exception (error_of, context.hpp; caught_error / raise_again, raising.hpp), and a
//                  catch block ends before the clean-up calls on.
//                  Every `catch (...)` rethrows ThreadExit first; a destructor that touches Python
//                  does nothing once interpreter_finalizing() (thread_exit.hpp)
//                                                      model: back_end/_store_bridge/conn_wrapper/link_holder.cpp
//   folder files   define_directory_constants / this_directory_file (module.hpp)
//                                                      model: front_end/excel_addin/gui/utils/style_main_frame.cpp
//   clock          monotonic_seconds (module.hpp)
//   files read back open_read_back and warn_unreadable (files.hpp); the Python stand-ins take the
//                  same two from back_end/_utils/read_back
//                                                      model: front_end/excel_addin/package_update/gui/ask_upgrade.cpp
//   forwarders     forwarding_function / signed_function (signed_function.hpp), the one compiled
//                  Python forwarder                     model: back_end/forecast_book/_utils/decorators.cpp
//   error modules  `VELQUOR_ERROR_MODULE` + errors::define_error_class (error_class.hpp), built by
//                  velquor_add_error_module             model: exceptions/quiet/silent_fault.cpp
//
// How a new module uses it:
//   1. include the header of each concern it uses; its private code goes in an anonymous namespace;
//   2. list every name it takes from other modules in one `velquor::Import` table, bound first in init,
//      and follow each section of the file with the small definer that registers it;
//   3. build classes with ClassBuilder (Python bases), `velquor::define_class` (plain pybind11 types) or,
//      for a fixed C layout, a PyType_Spec whose GC slots come from `velquor::ObjectFields`;
//   4. run every C slot's body in `velquor::guarded`, and raise only through raising.hpp / argcheck.hpp.
#pragma once
// Before pybind11: every C API function that may run Python code, pybind11's calls of it included,
// parks a thread that Python ends inside it at exit.
#include "velquor/python_api.hpp"

#include <algorithm>
#include <cstddef>

// pybind11's bool caster calls a type's __bool__ slot through this macro of its own, not through the C
// API: it gets the slot's parking form.
#include <pybind11/detail/common.h>
#undef PYBIND11_NB_BOOL
#define PYBIND11_NB_BOOL(numbers) (velquor_python_api::ParkedTruthSlot{(numbers)->nb_bool})

#include <pybind11/pybind11.h>

// Declared once for every source that includes the helper layer.
namespace py = pybind11;

namespace velquor {

// Python objects a module keeps for the life of the process. They are never released:
// running their destructors after the interpreter has finalised would crash at exit.
inline py::handle keep(py::object obj) { return obj.release(); }

// Raises the error a C API call has just set (it returned NULL or another failure value).
[[noreturn]] inline void raise_pending() { throw py::error_already_set(); }

// Status of a C API call that returns -1 with an error set on failure; raises that error.
inline int checked(int status) {
    if (status < 0) raise_pending();
    return status;
}

// Takes the new reference a C API call returned; nullptr means that the call set an error.
inline py::object owned(PyObject* result) {
    if (result == nullptr) raise_pending();
    return py::reinterpret_steal<py::object>(result);
}

// A builtin type as a handle, e.g. for a base tuple or an annotation.
inline py::handle type_handle(PyTypeObject& type) { return reinterpret_cast<PyObject*>(&type); }

// `bool(value)`, as `if value:` tests it; an error of the test propagates.
bool truth(py::handle value);

// `isinstance(obj, type)`; an error of the test propagates.
bool is_instance(py::handle obj, py::handle type);

// False when the interpreter runs with -O: `assert`-like checks of the package are skipped then.
bool assertions_enabled();

// A text fixed when the code is compiled, usable as a template argument.
template <std::size_t N>
struct FixedText {
    constexpr FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
};

// The interned Python string of `text`, kept for the life of the process.
py::handle interned(const char* text);

inline namespace literals {
// `obj.attr("name"_name)`: the attribute name made and interned once per place of use. A type's
// attribute cache matches names by identity, so `obj.attr("name")`, which makes a new string for
// every lookup, misses it and walks the class's bases each time (and hashes the new string again
// for the instance dictionary).
template <FixedText Text>
py::handle operator""_name() {
    static const py::handle name = interned(Text.chars);
    return name;
}
}  // namespace literals

}  // namespace velquor
