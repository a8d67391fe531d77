// A module that binds velquor's exported type and entry points the way the package's own modules do.
// Built three times by the tests: correctly, against a wrong layout, and against a missing entry point.
#include "velquor/capi.hpp"
#include "velquor/exttype.hpp"

namespace py = pybind11;

namespace {
using ConstructFrozenSeq = PyObject*(PyObject*, int);
ConstructFrozenSeq* construct_frozen_seq = nullptr;
constexpr const char* kFrozenSeqModule = "velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq";
}  // namespace

PYBIND11_MODULE(PROBE_NAME, m) {
#if defined(PROBE_WRONG_LAYOUT)
    velquor::import_type(kFrozenSeqModule, "FrozenSeq", sizeof(velquor::FrozenSeqObject) + sizeof(void*));
#else
    velquor::import_type(kFrozenSeqModule, "FrozenSeq", sizeof(velquor::FrozenSeqObject));
#endif
#if defined(PROBE_MISSING_ENTRY)
    velquor::import_entry_point(kFrozenSeqModule, "construct_frozen_sequence", "PyObject *(PyObject *, int)");
#endif
    construct_frozen_seq = velquor::import_entry_point_as<ConstructFrozenSeq>(
        kFrozenSeqModule, "construct_frozen_seq", "PyObject *(PyObject *, int)");
    m.def("construct", [](py::handle items) {
        PyObject* result = construct_frozen_seq(items.ptr(), 0);
        if (result == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(result);
    });
}
