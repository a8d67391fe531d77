// RecordedSilentFault: also records the exception being handled, with its traceback.
#include "velquor/error_class.hpp"

namespace {
namespace errors = velquor::errors;

PyObject* recorded_silent_fault;  // the class and the module's logger, kept for good
PyObject* logger;

void construct(PyObject* self, PyObject* const* arguments) {
    PyObject* message = arguments[0];
    PyObject* exception = arguments[1];
    errors::require_str_or_none(message, "message");
    if (exception != Py_None) errors::require_instance(exception, PyExc_Exception, "exception");
    // `exception` only decides whether to record: the traceback is that of the handled exception.
    if (exception != Py_None) errors::call_method(logger, "exception", {message});
    errors::init_next(recorded_silent_fault, self, {message});
}

constexpr const char* kParameters[] = {"message", "exception"};
constexpr errors::Initializer kInit{
    "__init__(self, /, message=None, exception=None)\n--\n\n"
    "Checks the arguments, records the handled exception when `exception` is given, then hands the message on.",
    kParameters, 2, &construct};
}  // namespace

VELQUOR_ERROR_MODULE(m) {
    logger = errors::module_logger(m).release();
    recorded_silent_fault = errors::define_error_class(m, {
        .name = "RecordedSilentFault",
        .doc = "Quiet errors that also record the failure being handled.",
        .bases = {{"velquor.velquor.exceptions.quiet.silent_fault", "SilentFault"}, {"abc", "ABC"}},
        .init = &kInit,
    });
}
