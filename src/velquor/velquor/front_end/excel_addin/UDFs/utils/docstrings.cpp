// The help texts that the add-in's worksheet functions show for their arguments, one text per kind
// of argument, so that every function taking such an argument says the same words.
#include "velquor/imports.hpp"

namespace {
namespace py = pybind11;

constexpr const char* kIssueDay =
    "Note that providing an empty string/cell is interpreted as \na request for the latest issue day available.";
constexpr const char* kDefaultsToLatestIssueDay = "Defaults to 'None', i.e. the latest issue day available.";
constexpr const char* kForecastedDate =
    "Note that providing an empty string/cell is interpreted as \na request for all forecasted dates available.";
constexpr const char* kShortPosition = "Boolean, defaults to 'FALSE'.\nApplies only to the risk plan.";
constexpr const char* kConfidenceLevel =
    "Double precision, expressed in percentage points (e.g. 95).\nApplies only to the risk plan.";

void define_constant(py::module_ m, py::dict& annotations, const char* name, py::str text) {
    m.attr(name) = text;
    annotations[name] = m.attr("Final")[velquor::type_handle(PyUnicode_Type)];
}

void define_texts(py::module_ m) {
    py::dict annotations;
    py::str issue_day(kIssueDay);
    define_constant(m, annotations, "ISSUE_DAY_DOCSTRING", issue_day);
    // The optional issue day says what the required one says, then what leaving it out means.
    define_constant(m, annotations, "EXTENDED_ISSUE_DAY_DOCSTRING", py::str("\n").attr("join")(
        py::make_tuple(issue_day, kDefaultsToLatestIssueDay)));
    define_constant(m, annotations, "FORECASTED_DATE_DOCSTRING", py::str(kForecastedDate));
    define_constant(m, annotations, "SHORT_POSITION_DOCSTRING", py::str(kShortPosition));
    define_constant(m, annotations, "CONFIDENCE_LEVEL_DOCSTRING", py::str(kConfidenceLevel));
    m.attr("__annotations__") = annotations;
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Help texts of the worksheet functions' arguments.";
    const velquor::Import imports[] = {{"typing", "Final"}};
    velquor::bind_imports(m, imports);
    define_texts(m);
}
