// UserSuppliedIssueDayError: the issue day a user gave to a view is not one of the book's.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

constexpr const char* kBaseModule = "velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.base";

py::dict message_head() {
    py::dict annotations;
    annotations["MESSAGE_HEAD"] = velquor::imported("typing", "ClassVar")[velquor::type_handle(PyUnicode_Type)];
    py::dict ns;
    ns["__annotations__"] = annotations;
    ns["MESSAGE_HEAD"] = "No match for user supplied issue day";
    return ns;
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(m, "UserSuppliedIssueDayError", "The issue day a user gave to a view is not one of the book's.",
                                py::make_tuple(velquor::imported(kBaseModule, "UserSuppliedArgumentError")),
                                message_head())
        .final();
}
