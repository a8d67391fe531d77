// value_restorer: maps the values the store keeps back onto their metric's own scale.
//
// Each restorer is one or a few whole-array numpy operations, so a Series stays a Series with its
// index and name, NaN passes through, and numpy's own overflow warnings reach the caller.
#include "velquor/annotations.hpp"
#include "velquor/cfunctions.hpp"
#include "velquor/imports.hpp"

using namespace velquor::literals;

namespace {
using velquor::guarded;
using velquor::Import;

py::handle numpy_exp;

const Import imports[] = {
    Import::held("typing", "Union"),
    Import::module_object("numpy", "np"),
    Import::kept_only("numpy", "exp", &numpy_exp),
    Import::held("numpy.typing", "NDArray"),
    Import::module_object("pandas", "pd"),
};

// 100 / (1 + e^(-x)): the whole real line onto the percentage scale.
PyObject* sigmoid(PyObject*, PyObject* x) {
    return guarded([x] {
        py::object exponential = numpy_exp(velquor::owned(PyNumber_Negative(x)));
        py::object denominator = velquor::owned(PyNumber_Add(py::int_(1).ptr(), exponential.ptr()));
        return PyNumber_TrueDivide(py::int_(100).ptr(), denominator.ptr());
    });
}

PyObject* exp(PyObject*, PyObject* x) {
    return guarded([x] { return numpy_exp(py::handle(x)).release().ptr(); });
}

// The argument itself: a caller that changes the result in place changes its own values.
PyObject* identity(PyObject*, PyObject* x) { return Py_NewRef(x); }

PyMethodDef functions[] = {
    {"sigmoid", sigmoid, METH_O, "sigmoid(x, /)\n--\n\n100 / (1 + e^(-x)), element-wise: stored values back on the percentage scale."},
    {"exp", exp, METH_O, "exp(x, /)\n--\n\nThe element-wise exponential: stored logarithms back on their own scale."},
    {"identity", identity, METH_O, "identity(x, /)\n--\n\n`x` itself, for metrics stored on their own scale."},
    {nullptr, nullptr, 0, nullptr},
};

void define_type_alias(py::module_ m) {
    m.attr("ArrayLike_type"_name) = velquor::annotation(m, "Union[NDArray[np.float64], pd.Series]");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Value restorers: stored forecast values back on their metric's scale.";
    define_type_alias(m);
    velquor::add_functions(m, functions);
}
