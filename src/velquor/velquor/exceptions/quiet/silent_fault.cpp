// SilentFault: every instance writes a debug record naming its class when it is built.
#include "velquor/argcheck.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

py::handle silent_fault;
py::handle logger;

void construct(py::object self, py::object message) {
    velquor::exact_str_or_none(message, "message");
    logger.attr("debug")(py::str("\n            About to raise a custom `velquor` exception"
                                 "\n            (subclass of {}).\n        ")
                             .format(self.attr("_full_name")()));
    velquor::super_of(silent_fault, self).attr("__init__")(message);
}

void define_silent_fault(py::module_ m) {
    py::object app_error = py::module_::import("velquor.velquor.exceptions.app_error").attr("AppError");
    py::object abc = py::module_::import("abc").attr("ABC");
    velquor::ClassBuilder builder(m, "SilentFault", py::make_tuple(app_error, abc));
    silent_fault = velquor::keep(builder.get());
    builder.method("__init__", &construct, py::arg("message") = py::none());
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Root of the package's quiet errors.";
    logger = velquor::keep(velquor::module_logger(m));
    define_silent_fault(m);
}
