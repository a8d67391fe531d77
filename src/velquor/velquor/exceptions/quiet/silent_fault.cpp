// SilentFault: every instance writes a debug record naming its class when it is built.
#include "velquor/error_class.hpp"

namespace {
namespace errors = velquor::errors;

PyObject* silent_fault;  // the class and the module's logger, kept for good
PyObject* logger;

// Arguments arrive in kParameters order, message first. The type check runs before anything is
// logged, so a wrong message raises without writing a debug record.
void construct(PyObject* self, PyObject* const* arguments) {
    PyObject* message = arguments[0];
    errors::require_str_or_none(message, "message");
    // Called on the instance, so a subclass's own _full_name fills the record.
    errors::Ref full_name = errors::call_method(self, "_full_name");
    errors::Ref text(PyUnicode_FromString("\n            About to raise a custom `velquor` exception"
                                          "\n            (subclass of {}).\n        "));
    errors::Ref record = errors::call_method(text.get(), "format", {full_name.get()});
    // The record is written before init_next hands the message on.
    errors::call_method(logger, "debug", {record.get()});
    errors::init_next(silent_fault, self, {message});
}

constexpr const char* kParameters[] = {"message"};
constexpr errors::Initializer kInit{
    "__init__(self, /, message=None)\n--\n\nChecks the message, writes the debug record, then hands the message on.",
    kParameters, 1, &construct};
}  // namespace

VELQUOR_ERROR_MODULE(m) {
    // The released reference keeps the logger for the module's life, and construct uses it at each
    // build.
    logger = errors::module_logger(m).release();
    // Stored so construct can pass it to init_next.
    silent_fault = errors::define_error_class(m, {
        .name = "SilentFault",
        .doc = "Root of the package's quiet errors.",
        .bases = {{"velquor.velquor.exceptions.app_error", "AppError"}, {"abc", "ABC"}},
        .init = &kInit,
    });
}
