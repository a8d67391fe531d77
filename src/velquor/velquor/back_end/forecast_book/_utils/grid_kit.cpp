// grid_kit: tests on the matrices of the animated chart.
#include "velquor/cfunctions.hpp"
#include "velquor/imports.hpp"

namespace {
namespace py = pybind11;

py::handle numpy_isnan, numpy_logical_not, numpy_any;

// Infinities count as values; an empty array holds none.
PyObject* any_non_nan(PyObject*, PyObject* x) {
    return velquor::guarded([x] {
        py::object holds_value = numpy_any(numpy_logical_not(numpy_isnan(py::handle(x))));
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
    m.doc() = "Tests on the matrices of the animated forecast chart.";
    const velquor::Import imports[] = {
        {"typing", "Any"},
        {"numpy", nullptr, "np"},
        {"numpy", "isnan", nullptr, &numpy_isnan},
        {"numpy", "logical_not", nullptr, &numpy_logical_not},
        {"numpy", "any", nullptr, &numpy_any},
        {"numpy.typing", "NDArray"},
    };
    velquor::bind_imports(m, imports);
    velquor::add_functions(m, functions);
}
