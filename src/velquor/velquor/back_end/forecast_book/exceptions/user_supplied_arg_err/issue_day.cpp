// UserSuppliedIssueDayError: the issue day a user gave to a view is not one of the book's.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

constexpr const char* kBaseModule = "velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.base";
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::define_error_class(m, "UserSuppliedIssueDayError", "The issue day a user gave to a view is not one of the book's.",
                                py::make_tuple(velquor::imported(kBaseModule, "UserSuppliedArgumentError")),
                                velquor::class_constants({{"MESSAGE_HEAD", "ClassVar", velquor::type_handle(PyUnicode_Type),
                                                           py::str("No match for user supplied issue day")}}))
        .final();
}
