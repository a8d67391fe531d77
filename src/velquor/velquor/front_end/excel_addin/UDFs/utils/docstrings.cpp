// The help texts that the add-in's worksheet functions show for their arguments, one text per kind
// of argument, so that every function taking such an argument says the same words.
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kIssueDay =
    "Note that providing an empty string/cell is interpreted as \na request for the latest issue day available.";
constexpr const char* kDefaultsToLatestIssueDay = "Defaults to 'None', i.e. the latest issue day available.";
constexpr const char* kForecastedDate =
    "Note that providing an empty string/cell is interpreted as \na request for all forecasted dates available.";
constexpr const char* kShortPosition = "Boolean, defaults to 'FALSE'.\nApplies only to the risk plan.";
constexpr const char* kConfidenceLevel =
    "Double precision, expressed in percentage points (e.g. 95).\nApplies only to the risk plan.";

void define_texts(py::module_ m) {
    py::str issue_day(kIssueDay);
    // The optional issue day says what the required one says, then what leaving it out means.
    py::str extended_issue_day = py::str("\n").attr("join"_name)(py::make_tuple(issue_day, kDefaultsToLatestIssueDay));
    velquor::module_constants(m, {{"ISSUE_DAY_DOCSTRING", "Final", "str", issue_day},
                                  {"EXTENDED_ISSUE_DAY_DOCSTRING", "Final", "str", extended_issue_day},
                                  {"FORECASTED_DATE_DOCSTRING", "Final", "str", py::str(kForecastedDate)},
                                  {"SHORT_POSITION_DOCSTRING", "Final", "str", py::str(kShortPosition)},
                                  {"CONFIDENCE_LEVEL_DOCSTRING", "Final", "str", py::str(kConfidenceLevel)}});
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Help texts of the worksheet functions' arguments.";
    define_texts(m);
}
