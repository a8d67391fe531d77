// grid_kit: tests on the matrices of the animated chart.
#include "velquor/cfunctions.hpp"
#include "velquor/imports.hpp"

namespace {
using velquor::Import;

// The numpy functions that any_non_nan chains; each is set through its pointer in the import table
// below when the module loads.
py::handle numpy_isnan, numpy_logical_not, numpy_any;

const Import imports[] = {
    Import::held("typing", "Any"),
    Import::module_object("numpy", "np"),
    Import::kept_only("numpy", "isnan", &numpy_isnan),
    Import::kept_only("numpy", "logical_not", &numpy_logical_not),
    Import::kept_only("numpy", "any", &numpy_any),
    Import::held("numpy.typing", "NDArray"),
};

// Infinities count as values; an empty array holds none.
PyObject* any_non_nan(PyObject*, PyObject* x) {
    return velquor::guarded([x] {
        // isnan marks the NaNs, logical_not turns that into "holds a value", and any reduces over
        // every element: [nan, inf] gives [True, False], then [False, True], then True; an all-NaN
        // or empty array gives False.
        py::object holds_value = numpy_any(numpy_logical_not(numpy_isnan(py::handle(x))));
        // The reduction's result is turned into a plain Python bool, so the caller never gets
        // numpy's own scalar.
        return py::bool_(velquor::truth(holds_value)).release().ptr();
    });
}

PyMethodDef functions[] = {
    {"any_non_nan", any_non_nan, METH_O,
     "any_non_nan(x, /)\n--\n\nWhether the array holds at least one value that is not NaN."},
    {nullptr, nullptr, 0, nullptr},
};
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Tests on the matrices of the animated forecast chart.";
    velquor::add_functions(m, functions);
}
