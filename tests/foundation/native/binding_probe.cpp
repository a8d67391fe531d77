// A module that binds velquor's exported type and entry points the way the package's own modules do.
// Built three times by the tests: correctly, against a wrong layout, and against a missing entry point.
// It also throws C++ exceptions through the helper layer's three exits (a guarded C function, a
// `with` body, a pybind11-bound function) so that the tests can compare the Python errors.
#include <new>
#include <stdexcept>
#include <string_view>

#include "velquor/abi/frozen_seq.hpp"
#include "velquor/context.hpp"
#include "velquor/guard.hpp"
#include "velquor/imports.hpp"
#include "velquor/text.hpp"

namespace py = pybind11;

namespace {
using velquor::kFrozenSeqModule;
velquor::ConstructFrozenSeq* construct_frozen_seq = nullptr;

[[noreturn]] void throw_kind(std::string_view kind) {
    if (kind == "value_error") throw py::value_error("thrown");
    if (kind == "type_error") throw py::type_error("thrown");
    if (kind == "index_error") throw py::index_error("thrown");
    if (kind == "key_error") throw py::key_error("thrown");
    if (kind == "stop_iteration") throw py::stop_iteration("thrown");
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "out_of_range") throw std::out_of_range("thrown");
    if (kind == "runtime_error") throw std::runtime_error("thrown");
    if (kind == "python") {
        PyErr_SetString(PyExc_ZeroDivisionError, "thrown");
        throw py::error_already_set();
    }
    throw 42;
}

PyObject* through_guard(PyObject*, PyObject* kind) {
    return velquor::guarded([&]() -> PyObject* { throw_kind(velquor::utf8(kind)); });
}

PyMethodDef probe_methods[] = {
    {"through_guard", through_guard, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
}  // namespace

PYBIND11_MODULE(PROBE_NAME, m) {
#if defined(PROBE_WRONG_LAYOUT)
    velquor::import_type(kFrozenSeqModule, "FrozenSeq", sizeof(velquor::FrozenSeqObject) + sizeof(void*));
#else
    velquor::import_type(kFrozenSeqModule, "FrozenSeq", sizeof(velquor::FrozenSeqObject));
#endif
#if defined(PROBE_MISSING_ENTRY)
    velquor::import_entry_point(kFrozenSeqModule, "construct_frozen_sequence", velquor::kConstructFrozenSeqSignature);
#endif
    construct_frozen_seq = velquor::import_entry_point_as<velquor::ConstructFrozenSeq>(
        kFrozenSeqModule, velquor::kConstructFrozenSeqEntry, velquor::kConstructFrozenSeqSignature);
    m.def("construct", [](py::handle items) {
        PyObject* result = construct_frozen_seq(items.ptr(), 0);
        if (result == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(result);
    });
    m.add_object("through_guard", velquor::owned(PyCFunction_New(&probe_methods[0], nullptr)));
    m.def("through_pybind", [](std::string kind) { throw_kind(kind); });
    m.def("through_with_body", [](py::handle manager, std::string kind) {
        velquor::with_context(manager, [&](const py::object&) { throw_kind(kind); });
    });
}
