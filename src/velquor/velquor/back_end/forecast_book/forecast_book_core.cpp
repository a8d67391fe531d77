// ForecastBookCore: what every forecast book's views share: the parsing of a view's ticker, issue
// day and confidence level, the tickers that hold data, and the value restorer.
//
// The concrete book sets `_data`, `_metric_is_mapped_to_real_line`, `metric`, `tickers` and
// `issue_days` before any view runs; nothing here sets or changes them.
#include "velquor/access_key.hpp"
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/cfunctions.hpp"
#include "velquor/imports.hpp"
#include "velquor/protocols.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"

#include <cmath>

using namespace velquor::literals;

namespace {

py::handle request_reader, requires_access_key, strip_upper, api_config;
py::handle sigmoid_restorer, exp_restorer, identity_restorer;
py::handle user_supplied_ticker_error, user_supplied_issue_day_error;
py::handle this_module;

// `value in container`, for the book's lists.
bool is_among(py::handle container, py::handle value) {
    // PySequence_Contains gives 1, 0 or -1 on error; the -1 goes through velquor::checked, so only
    // a real match yields true. Matching is by identity or ==, so an equal date object counts as
    // present.
    return velquor::checked(PySequence_Contains(container.ptr(), value.ptr())) != 0;
}

// ---- Active tickers ------------------------------------------------------------------------------

// A ticker is active when one of its chunks is there at all: a chunk frame without rows counts.
bool holds_a_chunk(py::handle chunks) {
    // Reads the values of the issue-day to chunk mapping and returns at the first non-None one. An
    // empty mapping, or one holding only None, leaves the ticker inactive.
    for (py::handle chunk : py::iter(chunks.attr("values"_name)()))
        if (!chunk.is_none()) return true;
    return false;
}

// Walks `_data` in key order and keeps each ticker with at least one chunk. For example {"AAA":
// {d1: None}, "BBB": {d1: frame}} gives ["BBB"]. Each key must be an exact str.
py::list active_tickers(py::object self) {
    py::object data = self.attr("_data"_name);
    // The None check only runs when assertions are enabled. Otherwise a None `_data` reaches
    // py::iter.
    if (velquor::assertions_enabled() && data.is_none()) velquor::raise_assertion();
    py::list active;
    for (py::handle ticker : py::iter(data)) {
        if (!PyUnicode_CheckExact(ticker.ptr())) velquor::raise_expected("str", ticker);
        if (holds_a_chunk(py::object(data[ticker]))) active.append(ticker);
    }
    return active;
}

// ---- Value restorer ------------------------------------------------------------------------------

py::handle raw_restorer(py::handle mapped_to_real_line, py::handle metric) {
    // The choice takes three cases. A falsy flag, None included, gives identity. A true flag with
    // metric "GPR" gives sigmoid. A true flag with any other metric gives exp.
    if (!velquor::truth(mapped_to_real_line)) return identity_restorer;
    return velquor::compare(metric, py::str("GPR"), Py_EQ) ? sigmoid_restorer : exp_restorer;
}

py::object value_restorer(py::object self) {
    py::object mapped_to_real_line = self.attr("_metric_is_mapped_to_real_line"_name);
    py::object metric = self.attr("metric"_name);
    // Here the flag must be a real bool and the metric a str. A None left by an unfinished book
    // stops here, but only when assertions are enabled.
    if (velquor::assertions_enabled()) {
        if (!PyBool_Check(mapped_to_real_line.ptr())) velquor::raise_assertion();
        if (!PyUnicode_Check(metric.ptr())) velquor::raise_assertion();
    }
    // The chosen restorer is wrapped by requires_access_key. It then goes through the safeguard,
    // found on self by its mangled name. As a cached property this runs once per book.
    py::object locked = requires_access_key(raw_restorer(mapped_to_real_line, metric));
    return self.attr("_ForecastBookCore__conditionally_safeguard_value_restorer"_name)(locked);
}

// Every element strictly beyond `bound` (by `op`) becomes `infinity`, in place.
void clip(py::handle y, double infinity, py::handle bound, int op) {
    py::float_ replacement(infinity);
    // The comparison and the assignment both need y to support an element-wise mask: y < bound
    // picks the elements, and assigning through that mask rewrites them.
    py::object beyond = velquor::owned(PyObject_RichCompare(y.ptr(), bound.ptr(), op));
    velquor::checked(PyObject_SetItem(y.ptr(), beyond.ptr(), replacement.ptr()));
}

// `self` is (the locked restorer, the threshold).
PyObject* safeguarded_value_restorer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return velquor::guarded([&] {
        velquor::KeyedCall call = velquor::parse_keyed_call("safeguarded_value_restorer", args, nargs, kwnames);
        // Both items are borrowed from the tuple the bound function holds as self, so they live as
        // long as the function does.
        py::handle restorer = PyTuple_GET_ITEM(self, 0);
        py::handle threshold = PyTuple_GET_ITEM(self, 1);
        // The wrapped restorer checks the key. This wrapper only forwards x and access_key.
        py::object y = restorer(call.x, py::arg("access_key") = call.access_key);
        // The comparisons are strict. With threshold 5, y = [-7, 3, 5, 9] becomes [-inf, 3, 5,
        // inf]: values exactly at ±5 stay.
        clip(y, -INFINITY, velquor::owned(PyNumber_Negative(threshold.ptr())), Py_LT);
        clip(y, INFINITY, velquor::owned(PyNumber_Positive(threshold.ptr())), Py_GT);
        // release hands the single reference to the caller, as a C-API return needs.
        return y.release().ptr();
    });
}

// The "name(...)\n--\n\n" docstring head is the CPython form that becomes the function's text
// signature.
PyMethodDef safeguarded_value_restorer_def = {
    "safeguarded_value_restorer", velquor::fastcall_with_keywords(safeguarded_value_restorer),
    METH_FASTCALL | METH_KEYWORDS,
    "safeguarded_value_restorer(x, /, *, access_key)\n--\n\nThe restored values, with those beyond the metric's "
    "threshold replaced by infinities in place."};

// The thresholds are read here, once per book: a restorer already built keeps the one it found.
py::object conditionally_safeguard_value_restorer(py::object self, py::object value_restorer) {
    // Both a metric missing from the settings and an explicit None threshold return the restorer
    // unchanged.
    py::object thresholds = api_config.attr("_forecast_thresholds"_name)();
    py::object threshold = thresholds.attr("get"_name)(self.attr("metric"_name));
    if (threshold.is_none()) return value_restorer;
    // The (restorer, threshold) tuple becomes the C function's self. The module is passed so the
    // function reports it as its owner.
    return velquor::bound_function(safeguarded_value_restorer_def, py::make_tuple(value_restorer, threshold),
                                   py::reinterpret_borrow<py::module_>(this_module));
}

// ---- A view's arguments --------------------------------------------------------------------------

py::object default_ticker(py::object self) {
    // An empty `tickers` list raises IndexError here. A first element that is neither an exact str
    // nor None is rejected.
    return velquor::expect_exact_or_none(py::object(self.attr("tickers"_name))[py::int_(0)], &PyUnicode_Type);
}

py::object parse_ticker(py::object self, py::handle ticker) {
    // Only an exact str or None gets past this check. For example " abc " normalises to "ABC",
    // which must then appear in `tickers`. Otherwise UserSuppliedTickerError carries the
    // normalised value, not the raw input.
    if (velquor::exact_str_or_none(ticker, "ticker").is_none()) return self.attr("_default_ticker"_name);
    py::object normalised = velquor::expect_exact_or_none(strip_upper(ticker), &PyUnicode_Type);
    if (!is_among(self.attr("tickers"_name), normalised)) velquor::raise(user_supplied_ticker_error(normalised));
    return normalised;
}

// This is the last element, so it is the latest only when `issue_days` is ascending. An empty list
// raises IndexError.
py::object default_issue_day(py::object self) { return py::object(self.attr("issue_days"_name))[py::int_(-1)]; }

py::object parse_issue_day(py::object self, py::object issue_day) {
    if (issue_day.is_none()) return self.attr("_default_issue_day"_name);
    // to_date_obj comes from the DatesHandler base. The converted date, not the raw argument, is
    // looked up and reported.
    py::object day = self.attr("to_date_obj"_name)(issue_day);
    if (!is_among(self.attr("issue_days"_name), day)) velquor::raise(user_supplied_issue_day_error(day));
    return day;
}

// A level that is given comes back as given: an integer 90 stays the integer 90.
py::object parse_inference_confidence_level(py::object cls, py::object inference_confidence_level) {
    // The default is read from cls, so a subclass's own DEFAULT_INFERENCE_CONFIDENCE_LEVEL wins.
    if (inference_confidence_level.is_none()) return cls.attr("DEFAULT_INFERENCE_CONFIDENCE_LEVEL"_name);
    // The validator's return value is ignored: it acts only by raising.
    request_reader.attr("validate_confidence_level"_name)(inference_confidence_level);
    return inference_confidence_level;
}

// ---- The class -----------------------------------------------------------------------------------

void define_type_aliases(py::module_ m) {
    // These annotations name the imported typing objects and pd. The `_data` annotation below uses
    // Mapping_type, so this must run before the class is defined.
    m.attr("Mapping_type"_name) = velquor::annotation(m, "Mapping[date, Optional[pd.DataFrame]]");
    m.attr("CALLABLE"_name) = velquor::annotation(m, "Callable[[ArrayLike_type, str], ArrayLike_type]");
}

void define_forecast_book_core(py::module_ m) {
    // Stored so conditionally_safeguard_value_restorer can attach each bound restorer to this
    // module.
    this_module = m;
    py::dict ns;
    ns["__doc__"] = "Abstract base of the forecast books: view-argument parsing and the value restorer.";
    // The attributes the concrete book sets, declared in the order it sets them.
    ns["__annotations__"] = velquor::annotations(m, {
        {"_data", "Optional[Dict[str, Mapping_type]]"},
        {"_metric_is_mapped_to_real_line", "Optional[bool]"},
        {"metric", "Optional[str]"},
        {"tickers", "List[str]"},
        {"issue_days", "List[date]"},
    });
    // DatesHandler and ABC are fetched from the module. The imports must already be bound before
    // this call.
    velquor::ClassBuilder(m, "ForecastBookCore", py::make_tuple(m.attr("DatesHandler"_name), m.attr("ABC"_name)), ns)
        .property("active_tickers", &active_tickers, "The tickers with at least one chunk, in the data map's order.")
        .cached_property("_value_restorer", &value_restorer,
                         "The book's value restorer, locked by the internal access key; built at the first read.")
        .method("_ForecastBookCore__conditionally_safeguard_value_restorer", &conditionally_safeguard_value_restorer,
                py::arg("value_restorer"),
                "The restorer itself, or one that clips beyond the metric's threshold when the settings give one.")
        .method("_parse_ticker", &parse_ticker, py::arg("ticker"),
                "The view's ticker, stripped and upper-cased; the first ticker when None.")
        .property("_default_ticker", &default_ticker, "The first ticker.")
        .method("_parse_issue_day", &parse_issue_day, py::arg("issue_day"),
                "The view's issue day as a date; the latest issue day when None.")
        .property("_default_issue_day", &default_issue_day, "The last (latest) issue day.")
        .classmethod("_parse_inference_confidence_level", &parse_inference_confidence_level, py::arg("cls"),
                     py::arg("inference_confidence_level"),
                     "The view's confidence level as given after its check; the class's default when None.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    using velquor::Import;
    // All four restorer-side imports come from the same module.
    constexpr const char* kValueRestorer = "velquor.velquor.back_end.forecast_book._utils.value_restorer";
    const Import imports[] = {
        Import::held("abc", "ABC"),
        Import::held("datetime", "date"),
        Import::held("typing", "Callable"),
        Import::held("typing", "Dict"),
        Import::held("typing", "List"),
        Import::held("typing", "Mapping"),
        Import::held("typing", "Optional"),
        Import::module_object("pandas", "pd"),
        Import::held("velquor.velquor.back_end._utils.dates_handler", "DatesHandler"),
        Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
        Import::kept("velquor.velquor.back_end.forecast_book.request_reader._request_reader", "RequestReader",
                     &request_reader),
        Import::kept("velquor.velquor.back_end.forecast_book._utils.decorators", "requires_access_key",
                     &requires_access_key),
        Import::kept("velquor.velquor.back_end.forecast_book._utils.text_kit", "strip_upper", &strip_upper),
        Import::held(kValueRestorer, "ArrayLike_type"),
        Import::kept(kValueRestorer, "sigmoid", &sigmoid_restorer),
        Import::kept(kValueRestorer, "exp", &exp_restorer),
        Import::kept(kValueRestorer, "identity", &identity_restorer),
        Import::kept("velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.ticker",
                     "UserSuppliedTickerError", &user_supplied_ticker_error),
        Import::kept("velquor.velquor.back_end.forecast_book.exceptions.user_supplied_arg_err.issue_day",
                     "UserSuppliedIssueDayError", &user_supplied_issue_day_error),
    };
    // The imports must come first: they fill the handles used at call time, and the alias and
    // class definitions below read ABC, DatesHandler and the typing names from the module.
    velquor::bind_imports(m, imports);
    m.doc() = "The abstract forecast book: view arguments, active tickers and the value restorer.";
    define_type_aliases(m);
    // The class goes last because its annotations depend on the aliases defined just before.
    define_forecast_book_core(m);
}
