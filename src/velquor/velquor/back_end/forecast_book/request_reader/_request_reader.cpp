// RequestReader: checks the raw arguments of one data request and turns them into the request tuple.
//
// Every step is a member looked up on the instance or the class, as callers and subclasses see
// them; the steps run in a fixed order and the first failing one is the error the caller gets.
#include "velquor/abi/frozen_seq.hpp"
#include "velquor/abi/text_kit.hpp"
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/protocols.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {
using velquor::compare;
using velquor::exact_str;
using velquor::Import;
using velquor::truth;

// Package that holds the fault classes; each one is looked up by name here when it is raised, not
// when the module loads.
constexpr const char* kErrorsPackage = "velquor.velquor.back_end.forecast_book.request_reader.exceptions";
// Module that supplies flat_list and remove_duplicates; both are looked up here at each call.
constexpr const char* kSequenceParsersModule = "velquor.velquor.back_end.forecast_book.request_reader._utils.sequence_parsers";

// ---- Names bound when the module loads ----------------------------------------------------------

PyTypeObject* frozen_seq_type = nullptr;
// Function pointer to the entry point that the FrozenSeq module exports; bind_frozen_seq fills it,
// and frozen_tickers calls it through this pointer.
velquor::ConstructFrozenSeq* construct_frozen_seq = nullptr;
// Handles filled by bind_imports from the kept_only entries below; they stay null until the module
// body has run.
py::handle strip_upper, bool_to_str, A_to_Z_set;
// APIConfig is read at each use (allow_tickers_sorting, default_max_number_threads), so a change
// to its settings shows up in later requests.
py::handle api_config, dates_handler;
// The declared types of the attributes and aliases; the module holds none of these names.
py::handle date, optional, list_of, tuple_of, union_of, iterable_of;
// The argument errors are names of this module, looked up when raised, so that they can be replaced.
velquor::LateBound blank_text_fault, bad_market_fault, bad_measure_fault, absent_symbols_fault, bad_symbols_fault;
// Each LateBound is called with a message to build the error instance that fail raises.
velquor::LateBound issue_days_fault, horizon_day_fault;
// The sequence functions are module globals looked up at each call, so that they can be replaced.
velquor::LateBound flat_list, remove_duplicates;

// bind_imports works through this table when the module loads, so every handle and LateBound here
// is set before the class is defined.
const Import imports[] = {
    Import::kept_only(velquor::kTextKitModule, "strip_upper", &strip_upper),
    Import::kept_only(velquor::kTextKitModule, "bool_to_str", &bool_to_str),
    Import::kept_only(velquor::kTextKitModule, "A_to_Z_set", &A_to_Z_set),
    Import::late(kErrorsPackage, "BadMarketFault", &bad_market_fault),
    Import::late(kErrorsPackage, "BadSymbolsFault", &bad_symbols_fault),
    Import::late(kErrorsPackage, "BadMeasureFault", &bad_measure_fault),
    Import::late(kErrorsPackage, "AbsentSymbolsFault", &absent_symbols_fault),
    Import::late(kErrorsPackage, "BlankTextFault", &blank_text_fault),
    Import::late(kErrorsPackage, "IssueDaysFault", &issue_days_fault),
    Import::late(kErrorsPackage, "HorizonDayFault", &horizon_day_fault),
    Import::kept_only("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    Import::late(kSequenceParsersModule, "flat_list", &flat_list),
    Import::late(kSequenceParsersModule, "remove_duplicates", &remove_duplicates),
    Import::held(kSequenceParsersModule, "COMPOUND_TYPE"),
    Import::kept_only("velquor.velquor.back_end._utils.dates_handler", "DatesHandler", &dates_handler),
    Import::kept_only("datetime", "date", &date),
    Import::kept_only("typing", "Optional", &optional),
    Import::kept_only("typing", "List", &list_of),
    Import::kept_only("typing", "Tuple", &tuple_of),
    Import::kept_only("typing", "Union", &union_of),
    Import::kept_only("typing", "Iterable", &iterable_of),
};

// Runs after bind_imports and before define_request_reader, because request_tuple_type reads
// frozen_seq_type and would otherwise see a null pointer.
void bind_frozen_seq() {
    frozen_seq_type = velquor::import_type_of<velquor::FrozenSeqObject>(velquor::kFrozenSeqModule, "FrozenSeq");
    // Both modules pass the same signature constant, kConstructFrozenSeqSignature, with the entry
    // point, so the pointer is only taken for the matching function type.
    construct_frozen_seq = velquor::import_entry_point_as<velquor::ConstructFrozenSeq>(
        velquor::kFrozenSeqModule, velquor::kConstructFrozenSeqEntry, velquor::kConstructFrozenSeqSignature);
}

// Builds the fault by calling the late-bound class with the message, then raises it; control never
// returns to the caller.
[[noreturn]] void fail(const velquor::LateBound& error_class, py::str message) { velquor::raise(error_class(message)); }

// Slices by code points; an end past the length is clipped, and start >= end gives an empty text,
// so substring("A", 1, 1) is "".
py::str substring(const py::str& text, Py_ssize_t start, Py_ssize_t end) {
    return velquor::owned(PyUnicode_Substring(text.ptr(), start, end));
}

// ---- Constructor ------------------------------------------------------------------------------

void init(py::object self, py::object target, py::object metric, py::object tickers, py::object first_issue_day,
          py::object last_issue_day, py::object forecasted_date, py::object short_position,
          py::object confidence_level, py::object disregard_inference, py::object max_number_threads) {
    // Types of the text, float and int arguments are all checked before any parse step runs, so a
    // wrong type in a later argument is reported ahead of a bad value in an earlier one.
    exact_str(target, "target");
    velquor::exact_str_or_none(metric, "metric");
    velquor::require_exact_or_none(confidence_level, &PyFloat_Type, "confidence_level");
    velquor::require_exact_or_none(max_number_threads, &PyLong_Type, "max_number_threads");
    // Each step is looked up on the instance, so a subclass override takes part in the same order.
    self.attr("parse_target"_name)(target);
    self.attr("parse_metric"_name)(metric);
    // tickers, the dates and short_position get no type check here; their parse steps check them.
    self.attr("parse_tickers"_name)(tickers);
    // Boundary issue days must be stored before parse_forecasted_date, whose checks read them back
    // from the instance.
    self.attr("parse_boundary_issue_days"_name)(first_issue_day, last_issue_day);
    self.attr("parse_forecasted_date"_name)(forecasted_date);
    // parse_short_position reads self.metric, so it has to run after parse_metric.
    self.attr("parse_short_position"_name)(short_position);
    self.attr("parse_confidence_level"_name)(confidence_level);
    // Stored as given, with no check; parsed_args passes it through unchanged.
    self.attr("disregard_inference"_name) = disregard_inference;
    self.attr("parse_max_number_threads"_name)(max_number_threads);
}

// ---- Target -----------------------------------------------------------------------------------

void parse_target(py::object self, py::handle target) {
    // The target is kept exactly as passed, with no stripping or upper-casing; only its validity
    // is checked.
    py::str text = exact_str(target, "target");
    self.attr("_validate_target"_name)(text);
    self.attr("target"_name) = text;
}

[[noreturn]] void raise_bad_market_fault(py::handle target) {
    // The message repeats the target as given, for example "Target 'spx' is invalid."
    fail(bad_market_fault, py::str("Target '{}' is invalid.").format(exact_str(target, "target")));
}

bool is_market_initial(py::handle initial) {
    if (velquor::equals(initial, "_")) return true;
    // A_to_Z_set is called to get the set, and the one-character text is tested for membership; a
    // failed lookup is raised by checked.
    return velquor::checked(PySet_Contains(A_to_Z_set().ptr(), initial.ptr())) != 0;
}

// One of "A" to "Z" or "_", then up to ten letters "A" to "Z"; never normalised here.
void validate_target(py::object cls, py::handle target) {
    // Trace: "_SPX" has tail "SPX", which passes, and initial "_", which passes. For "spx" the
    // tail "px" fails first. A twelve-character target fails because its eleven-character tail
    // exceeds ten.
    py::str text = exact_str(target, "target");
    const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    if (length == 0) fail(blank_text_fault, "Argument `target` cannot be an empty string.");
    // The tail is checked before the initial, so a bad tail raises BadMarketFault even when the
    // initial is also wrong; a one-letter target has an empty tail and passes this step.
    if (!truth(cls.attr("is_slim_and_made_up_of_A_to_Z"_name)(substring(text, 1, length)))) raise_bad_market_fault(text);
    if (!is_market_initial(substring(text, 0, 1))) raise_bad_market_fault(text);
}

// ---- Metric -----------------------------------------------------------------------------------

void parse_metric(py::object self, py::handle metric) {
    // exact_str_or_none refuses non-text before the None test, so only None or an exact str gets
    // past.
    if (velquor::exact_str_or_none(metric, "metric").is_none()) {
        self.attr("metric"_name) = py::none();
        return;
    }
    // Normalise first, then validate the normalised form, so " var " becomes "VAR" and is
    // accepted.
    py::object normalised = self.attr("_parse_metric"_name)(metric);
    self.attr("_validate_metric"_name)(normalised);
    self.attr("metric"_name) = normalised;
}

// Stripped; upper-cased only when written all in lower case, so that 'VaR' keeps its spelling.
py::str _parse_metric(py::object, py::handle metric) {
    py::str stripped = exact_str(metric, "metric").attr("strip"_name)();
    // Trace: "var" is all lower case and becomes "VAR". "VaR" is mixed and stays "VaR". "Var" also
    // stays as it is, and _validate_metric then refuses it because "a" is not in A to Z.
    if (truth(stripped.attr("islower"_name)())) return stripped.attr("upper"_name)();
    return stripped;
}

void validate_metric(py::object cls, py::handle metric) {
    py::str text = exact_str(metric, "metric");
    // "VaR" is the only mixed-case metric accepted; every other metric must pass the ten-letter
    // A-to-Z rule.
    if (velquor::equals(text, "VaR")) return;
    if (truth(cls.attr("is_slim_and_made_up_of_A_to_Z"_name)(text))) return;
    fail(bad_measure_fault, py::str("Metric '{}' is invalid.").format(text));
}

// ---- Tickers ----------------------------------------------------------------------------------

void parse_tickers(py::object self, py::object tickers) {
    if (tickers.is_none()) {
        self.attr("tickers"_name) = py::none();
        return;
    }
    // None is kept as None instead of being parsed, and means no filtering by ticker.
    self.attr("tickers"_name) = self.attr("effectively_parse_tickers"_name)(tickers);
}

py::object effectively_parse_tickers(py::object cls, py::object tickers) {
    // A str goes to the splitter and anything else to the flattener; both results are lists of
    // pieces.
    py::object pieces = PyUnicode_Check(tickers.ptr()) ? cls.attr("_parse_tickers_string"_name)(tickers)
                                                       : cls.attr("_parse_tickers_iterable"_name)(tickers);
    // This counts pieces before stripping and filtering, so the text "" splits into one empty
    // piece and does not fail here.
    if (py::len(pieces) == 0) fail(absent_symbols_fault, "Provided set of tickers is empty.");
    // strip_upper and remove_duplicates are applied to the whole list of pieces; the result is
    // what the next two steps change in place.
    py::object names = remove_duplicates(strip_upper(pieces));
    // The list is changed in place, so the same object is checked for emptiness next and then
    // returned.
    cls.attr("_filter_out_invalid_tickers"_name)(names);
    if (py::len(names) == 0) fail(bad_symbols_fault, "All tickers are invalid.");
    // Sorting comes last, after duplicates and invalid names have been removed.
    cls.attr("_conditionally_sort_tickers"_name)(names);
    return names;
}

// Separators count only inside one text: "," or ";"; empty pieces are kept.
py::object parse_tickers_string(py::object, py::handle tickers) {
    py::str text = exact_str(tickers, "tickers");
    // Semicolons become commas, so "A;B,C" splits into ["A", "B", "C"].
    if (velquor::contains(text, ";")) text = text.attr("replace"_name)(";", ",");
    return text.attr("split"_name)(",");
}

py::object parse_tickers_iterable(py::object, py::object tickers) {
    py::object flat;
    try {
        // flat_list is looked up at this call, so a replacement in its module takes effect.
        flat = flat_list(tickers);
    } catch (py::error_already_set& e) {
        // Interrupts and exits are not conversion failures.
        if (!e.matches(PyExc_Exception)) throw;
        // The original failure is dropped as cause and context, so the caller sees only this
        // TypeError.
        velquor::raise_from_none(py::handle(PyExc_TypeError)("Failed to convert `tickers` argument to flat list."));
    }
    // The steps that follow call require_exact on a list, so a flattener that returns some other
    // type is refused here.
    if (!PyList_CheckExact(flat.ptr())) velquor::raise_expected("list", flat);
    return flat;
}

// Drops, in place, every name that is not a ticker name; the rest keep their order.
void filter_out_invalid_tickers(py::object cls, py::handle tickers) {
    velquor::require_exact(tickers, &PyList_Type, "tickers");
    py::list names = py::reinterpret_borrow<py::list>(tickers);
    // Iterating over a copy stops list.remove from shifting items under the loop and skipping the
    // one after each removed name.
    py::list snapshot = velquor::owned(PyList_GetSlice(names.ptr(), 0, PyList_GET_SIZE(names.ptr())));
    // Looked up once on the class, so a subclass override decides what counts as a ticker name.
    py::object is_ticker_name = cls.attr("is_slim_and_made_up_of_A_to_Z"_name);
    for (py::handle name : snapshot)
        if (!truth(is_ticker_name(name))) names.attr("remove"_name)(name);
}

void conditionally_sort_tickers(py::object, py::handle tickers) {
    velquor::require_exact(tickers, &PyList_Type, "tickers");
    // With sorting turned off, the order from the parse and the de-duplication is kept.
    if (!truth(api_config.attr("allow_tickers_sorting"_name))) return;
    // Sorts the list in place by the items' own order; a failed comparison is raised by checked.
    velquor::checked(PyList_Sort(tickers.ptr()));
}

// At most ten characters, all of them "A" to "Z"; the empty text passes.
bool is_slim_and_made_up_of_A_to_Z(py::handle s) {
    py::str text = exact_str(s, "s");
    // The length test runs first, so an eleven-letter name is refused before any set is built.
    if (PyUnicode_GetLength(text.ptr()) > 10) return false;
    // The set of the text's characters must be a subset of A to Z: "AB_" fails because of "_", and
    // "AAPL" passes.
    return compare(velquor::owned(PySet_New(text.ptr())), A_to_Z_set(), Py_LE);
}

// ---- Issue days and forecasted date -----------------------------------------------------------

void parse_boundary_issue_days(py::object self, py::object first_issue_day, py::object last_issue_day) {
    // to_date_obj is not defined in this class; it is looked up through the instance, so it comes
    // from DatesHandler or a subclass.
    self.attr("first_issue_day"_name) = self.attr("to_date_obj"_name)(first_issue_day);
    self.attr("last_issue_day"_name) = self.attr("to_date_obj"_name)(last_issue_day);
    // Runs only after both attributes are set, since the check reads them back from the instance.
    self.attr("_validate_boundary_issue_days"_name)();
}

void validate_boundary_issue_days(py::object self) {
    py::object first = self.attr("first_issue_day"_name);
    py::object last = self.attr("last_issue_day"_name);
    // With either day missing there is nothing to compare, and the pair is accepted.
    if (first.is_none() || last.is_none()) return;
    // Equal days pass; only a first day strictly later than the last fails.
    if (compare(first, last, Py_GT)) fail(issue_days_fault, "Inconsistent boundary issue days.");
}

void parse_forecasted_date(py::object self, py::object forecasted_date) {
    py::object converted = self.attr("to_date_obj"_name)(forecasted_date);
    // Stored before the checks, which read it back from the instance; a None date skips both
    // checks.
    self.attr("forecasted_date"_name) = converted;
    if (converted.is_none()) return;
    // The boundary-day check runs first, so differing issue days are reported ahead of an
    // inconsistent date.
    self.attr("_revalidate_boundary_issue_days"_name)();
    self.attr("_validate_forecasted_date"_name)();
}

// A forecasted date belongs to a request of one issue day.
void revalidate_boundary_issue_days(py::object self) {
    py::object first = self.attr("first_issue_day"_name);
    // Returns early when there is no first day or when the first day equals the last day; any
    // other case raises.
    if (first.is_none() || !compare(first, self.attr("last_issue_day"_name), Py_NE)) return;
    fail(horizon_day_fault,
         "\n                Argument `forecasted_date` cannot be specified when"
         "\n                boundary issue days differ."
         "\n            ");
}

void validate_forecasted_date(py::object self) {
    py::object issue_day = self.attr("target_issue_day"_name);
    // No issue day means there is nothing to compare the forecasted date against.
    if (issue_day.is_none()) return;
    // The forecasted date must be strictly later; a date equal to the issue day fails.
    if (!compare(self.attr("forecasted_date"_name), issue_day, Py_GT))
        fail(horizon_day_fault, "Inconsistent forecasted date.");
}

py::object target_issue_day(py::object self) {
    py::object last = self.attr("last_issue_day"_name);
    // The last day wins whenever it is set; otherwise the first day, which may also be None.
    return last.is_none() ? py::object(self.attr("first_issue_day"_name)) : last;
}

// ---- Position, level, threads -----------------------------------------------------------------

void parse_short_position(py::object self, py::object short_position) {
    // Any truthy value counts as a short position; with a metric of None the message reads "...
    // set to 'None'".
    if (truth(short_position) && !truth(self.attr("metric_belongs_to_risk_plan"_name))) {
        velquor::raise_error(PyExc_ValueError, py::str("Argument `short_position` must be `False` when `metric` is set to '{}'.")
                                                   .format(self.attr("metric"_name)));
    }
    // Kept as given rather than converted to bool; parsed_args turns it into text through
    // bool_to_str.
    self.attr("short_position"_name) = short_position;
}

bool metric_belongs_to_risk_plan(py::object self) {
    py::object metric = self.attr("metric"_name);
    // A None metric is never part of the risk plan, so a true short position is refused for it.
    return !metric.is_none() && truth(self.attr("belongs_to_risk_plan"_name)(metric));
}

// "VaR" exactly (a lower-case 'var' is another metric), or "ES" in any case.
bool belongs_to_risk_plan(py::object, py::handle metric) {
    py::str text = exact_str(metric, "metric");
    // Checked before normalising, so " VaR " matches while "var" does not, and "var" is later
    // upper-cased to "VAR", which is not "ES".
    if (velquor::equals(text.attr("strip"_name)(), "VaR")) return true;
    py::object normalised = strip_upper(text);
    // The type test keeps a non-text result of strip_upper from being compared.
    return PyUnicode_Check(normalised.ptr()) && velquor::equals(normalised, "ES");
}

void parse_confidence_level(py::object self, py::handle confidence_level) {
    // Checked again here because the step can also be called directly, not only from __init__.
    velquor::require_exact_or_none(confidence_level, &PyFloat_Type, "confidence_level");
    if (!confidence_level.is_none()) self.attr("validate_confidence_level"_name)(confidence_level);
    self.attr("confidence_level"_name) = confidence_level;
}

// A percentage strictly between 0 and 100; NaN and the infinities fail the comparison.
void validate_confidence_level(py::object, py::handle confidence_level) {
    // PyFloat_AsDouble returns -1.0 with an error set when it fails, so -1.0 alone is not taken as
    // a failure.
    const double level = PyFloat_AsDouble(confidence_level.ptr());
    if (level == -1.0 && PyErr_Occurred()) velquor::raise_pending();
    // 95.0 passes; 0.0 and 100.0 both fail because both bounds are strict.
    if (level > 0.0 && level < 100.0) return;
    velquor::raise_error(PyExc_ValueError, "Argument `confidence_level` must be strictly positive and strictly smaller than 100.");
}

void parse_max_number_threads(py::object self, py::handle max_number_threads) {
    velquor::require_exact_or_none(max_number_threads, &PyLong_Type, "max_number_threads");
    if (max_number_threads.is_none()) {
        // The default is read from APIConfig at this call, so None follows the current setting.
        self.attr("max_number_threads"_name) = api_config.attr("default_max_number_threads"_name);
        return;
    }
    // The test is >= 1, so 0 and every negative count fail with the "strictly positive" message.
    if (!compare(max_number_threads, py::int_(1), Py_GE))
        velquor::raise_error(PyExc_ValueError, "Argument `max_number_threads` must be strictly positive.");
    self.attr("max_number_threads"_name) = max_number_threads;
}

// ---- Request tuple ----------------------------------------------------------------------------

py::object frozen_tickers(py::handle tickers) {
    // Only None or an exact list reaches the entry point; a list subclass is refused here.
    if (!tickers.is_none() && !PyList_CheckExact(tickers.ptr())) velquor::raise_expected("list", tickers);
    // The flag argument, here 0, is not used by the entry point; None comes back as None.
    return velquor::owned(construct_frozen_seq(tickers.ptr(), 0));
}

// Built afresh at every read, so that it holds nothing of the instance.
py::tuple parsed_args(py::object self) {
    // The tuple order matches TUPLE: target, metric, tickers, three dates, short position, level,
    // disregard_inference, threads.
    py::object target = self.attr("target"_name);
    py::object metric = self.attr("metric"_name);
    py::object tickers = frozen_tickers(self.attr("tickers"_name));
    // Looked up once and used for all three dates; like to_date_obj, it comes through the
    // instance.
    py::object to_sql_date_string = self.attr("to_sql_date_string"_name);
    py::object first_issue_day = to_sql_date_string(self.attr("first_issue_day"_name));
    py::object last_issue_day = to_sql_date_string(self.attr("last_issue_day"_name));
    py::object forecasted_date = to_sql_date_string(self.attr("forecasted_date"_name));
    // bool_to_str gives the text slot that TUPLE declares as str for the short position.
    py::object short_position = bool_to_str(self.attr("short_position"_name));
    return py::make_tuple(target, metric, tickers, first_issue_day, last_issue_day, forecasted_date, short_position,
                          self.attr("confidence_level"_name), self.attr("disregard_inference"_name),
                          self.attr("max_number_threads"_name));
}

// ---- Module ----------------------------------------------------------------------------------

void define_type_aliases(py::module_ m) {
    py::handle str_type = velquor::type_handle(PyUnicode_Type);
    py::object iterable_of_str = iterable_of[str_type];
    // Tickers_type is Union[str, Iterable[str], Iterable[Iterable[str]]], the three shapes that
    // effectively_parse_tickers accepts.
    m.attr("Tickers_type"_name) = union_of[py::make_tuple(str_type, iterable_of_str, iterable_of[iterable_of_str])];
    // Read back from the module attribute, so it must be set on the line above first.
    m.attr("ExtendedTickers_type"_name) = optional[m.attr("Tickers_type"_name)];
}

py::object request_tuple_type() {
    py::handle str_type = velquor::type_handle(PyUnicode_Type);
    py::object optional_str = optional[str_type];
    // The FrozenSeq type object, used as a type in the annotation.
    py::handle frozen_seq = reinterpret_cast<PyObject*>(frozen_seq_type);
    // Ten slots: str, three Optional[str] around Optional[FrozenSeq], str for the position,
    // Optional[float], bool and int.
    return tuple_of[py::make_tuple(str_type, optional_str, optional[frozen_seq], optional_str, optional_str,
                                   optional_str, str_type, optional[velquor::type_handle(PyFloat_Type)],
                                   velquor::type_handle(PyBool_Type), velquor::type_handle(PyLong_Type))];
}

// The ten attributes, declared in the order of the request tuple.
py::dict attribute_annotations(py::module_ m) {
    // Mixes type objects with the texts "str", "bool" and "int"; velquor::annotations takes the
    // module as well as these entries.
    py::handle str_type = velquor::type_handle(PyUnicode_Type);
    py::object optional_date = optional[date];
    return velquor::annotations(m, {{"target", "str"},
                                    {"metric", optional[str_type]},
                                    {"tickers", optional[list_of[str_type]]},
                                    {"first_issue_day", optional_date},
                                    {"last_issue_day", optional_date},
                                    {"forecasted_date", optional_date},
                                    {"short_position", "bool"},
                                    {"confidence_level", optional[velquor::type_handle(PyFloat_Type)]},
                                    {"disregard_inference", "bool"},
                                    {"max_number_threads", "int"}});
}

// Every member is set on the class here; DatesHandler, the only base, is where the date helpers
// looked up through self come from unless a subclass overrides them.
void define_request_reader(py::module_ m) {
    py::dict ns;
    // The namespace provides the docstring and annotations when the class is created, before any
    // member is added.
    ns["__doc__"] = "The checked and normalised arguments of one data request.";
    ns["__annotations__"] = attribute_annotations(m);
    // The classmethods name "cls" as their first argument, and the instance steps reach them
    // through self.attr, just as subclasses would.
    velquor::ClassBuilder(m, "RequestReader", py::make_tuple(dates_handler), ns)
        .method("__init__", &init, py::arg("target"), py::arg("metric"), py::arg("tickers"),
                py::arg("first_issue_day"), py::arg("last_issue_day"), py::arg("forecasted_date"),
                py::arg("short_position"), py::arg("confidence_level"), py::arg("disregard_inference"),
                py::arg("max_number_threads"), "Checks the ten arguments in a fixed order; the first failure is raised.")
        .method("parse_target", &parse_target, py::arg("target"), "Checks and keeps the target as given.")
        .classmethod("_validate_target", &validate_target, py::arg("cls"), py::arg("target"),
                     "Refuses an empty target or one that is not a market name.")
        .method("parse_metric", &parse_metric, py::arg("metric"), "Normalises, checks and keeps the metric (None stays None).")
        .classmethod("_parse_metric", &_parse_metric, py::arg("cls"), py::arg("metric"),
                     "The metric stripped, and upper-cased when written all in lower case.")
        .classmethod("_validate_metric", &validate_metric, py::arg("cls"), py::arg("metric"),
                     "Refuses a metric that is neither 'VaR' nor a name of up to ten letters A to Z.")
        .method("parse_tickers", &parse_tickers, py::arg("tickers"), "Keeps the parsed tickers (None means every ticker).")
        .classmethod("effectively_parse_tickers", &effectively_parse_tickers, py::arg("cls"), py::arg("tickers"),
                     "The list of distinct valid ticker names of a tickers argument.")
        .classmethod("_parse_tickers_string", &parse_tickers_string, py::arg("cls"), py::arg("tickers"),
                     "The pieces of a text of names separated by ',' or ';'.")
        .classmethod("_parse_tickers_iterable", &parse_tickers_iterable, py::arg("cls"), py::arg("tickers"),
                     "The names of an iterable of texts or of iterables of texts, as one list.")
        .classmethod("_filter_out_invalid_tickers", &filter_out_invalid_tickers, py::arg("cls"), py::arg("tickers"),
                     "Removes, in place, every name that is not a ticker name.")
        .classmethod("_conditionally_sort_tickers", &conditionally_sort_tickers, py::arg("cls"), py::arg("tickers"),
                     "Sorts the list in place when the settings allow sorting tickers.")
        .method("parse_boundary_issue_days", &parse_boundary_issue_days, py::arg("first_issue_day"),
                py::arg("last_issue_day"), "Converts and checks the first and last issue days.")
        .method("_validate_boundary_issue_days", &validate_boundary_issue_days,
                "Refuses a first issue day later than the last.")
        .method("parse_forecasted_date", &parse_forecasted_date, py::arg("forecasted_date"),
                "Converts the forecasted date and checks it against the issue days.")
        .method("_revalidate_boundary_issue_days", &revalidate_boundary_issue_days,
                "Refuses a forecasted date when the boundary issue days differ.")
        .method("_validate_forecasted_date", &validate_forecasted_date,
                "Refuses a forecasted date on or before the target issue day.")
        .cached_property("target_issue_day", &target_issue_day, "The last issue day, else the first (or None).")
        .method("parse_short_position", &parse_short_position, py::arg("short_position"),
                "Keeps the short position; only risk-plan metrics allow a true one.")
        .property("metric_belongs_to_risk_plan", &metric_belongs_to_risk_plan, "Whether the metric is 'VaR' or 'ES'.")
        .classmethod("belongs_to_risk_plan", &belongs_to_risk_plan, py::arg("cls"), py::arg("metric"),
                     "Whether a metric is the risk-plan metric 'VaR' or 'ES'.")
        .method("parse_confidence_level", &parse_confidence_level, py::arg("confidence_level"),
                "Checks and keeps the confidence level (None stays None).")
        .classmethod("validate_confidence_level", &validate_confidence_level, py::arg("cls"),
                     py::arg("confidence_level"), "Refuses a level that is not strictly between 0 and 100.")
        .method("parse_max_number_threads", &parse_max_number_threads, py::arg("max_number_threads"),
                "Checks and keeps the thread count, or the configured default for None.")
        .attr("TUPLE", request_tuple_type())
        .property("parsed_args", &parsed_args, "The request tuple, built afresh at every read.")
        .staticmethod("is_slim_and_made_up_of_A_to_Z", &is_slim_and_made_up_of_A_to_Z, py::arg("s"),
                      "Whether a text has at most ten characters, all of them letters A to Z.");
}
}  // namespace

// The steps run in order: imports, docstring, FrozenSeq binding, aliases, class.
PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // Must run first: every handle and LateBound used below is null until this call.
    velquor::bind_imports(m, imports);
    m.doc() = "Checks the arguments of a data request and turns them into the request tuple.";
    // Must come before define_request_reader, because TUPLE is built from frozen_seq_type.
    bind_frozen_seq();
    define_type_aliases(m);
    // The class is defined last, once every import, the FrozenSeq type and the aliases are in
    // place.
    define_request_reader(m);
}
