// RecordedSilentFault: also records the exception being handled, with its traceback.
#include "velquor/argcheck.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

py::handle recorded_silent_fault;
py::handle logger;

void construct(py::object self, py::object message, py::object exception) {
    velquor::exact_str_or_none(message, "message");
    if (!exception.is_none()) velquor::require_instance(exception, PyExc_Exception, "exception");
    // `exception` only decides whether to record: the traceback is that of the handled exception.
    if (!exception.is_none()) logger.attr("exception")(message);
    velquor::super_of(recorded_silent_fault, self).attr("__init__")(message);
}

void define_recorded_silent_fault(py::module_ m) {
    py::object silent_fault = py::module_::import("velquor.velquor.exceptions.quiet.silent_fault").attr("SilentFault");
    py::object abc = py::module_::import("abc").attr("ABC");
    velquor::ClassBuilder builder(m, "RecordedSilentFault", py::make_tuple(silent_fault, abc));
    recorded_silent_fault = velquor::keep(builder.get());
    builder.method("__init__", &construct, py::arg("message") = py::none(), py::arg("exception") = py::none());
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Quiet errors that also record the failure being handled.";
    logger = velquor::keep(velquor::module_logger(m));
    define_recorded_silent_fault(m);
}
