// FetchMotor: the fetch engine of one data request. Entering it resolves the request's issue days,
// asset class, exchange, metric metadata and tickers with lookups that run side by side, then
// either fetches every (ticker, issue day) chunk on paced worker threads and turns each into a
// frame, or, for a request without a metric, lists the tickers.
//
// Every step is a member looked up on the engine, in the order the request unfolds. A statement
// carries every value of the request or of an earlier lookup as a bound parameter; only table and
// column names, fixed keywords and the engine's own integers (in a partition table's name) stand
// in its text.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velquor/abi/frozen_seq.hpp"
#include "velquor/abi/text_kit.hpp"
#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/protocols.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/text.hpp"
#include "velquor/threads.hpp"

// After Python.h, which the helper layer's headers bring in.
#include <datetime.h>

using namespace velquor::literals;

namespace {
using velquor::as_double;
using velquor::compare;
using velquor::exact_str;
using velquor::Import;
using velquor::is_instance;
using velquor::truth;

constexpr const char* kPaceLineModule = "velquor.velquor.back_end.forecast_book.fetch_motor._pace_line";
constexpr const char* kWorkerModule = "velquor.velquor.back_end.forecast_book.fetch_motor._worker";
constexpr const char* kErrorsPackage = "velquor.velquor.back_end.forecast_book.fetch_motor.exceptions";

// More threads on the one shared connection add nothing but contention.
constexpr long kMaxWorkerThreads = 64;

// ---- Names bound when the module loads ----------------------------------------------------------

PyTypeObject* frozen_seq_type = nullptr;
py::handle as_sql_subquery, header, str_to_bool;
py::handle missing_issue_days_fault, absent_values_fault, absent_symbols_fault, no_plan_fault;
py::handle api_config, new_lock, pd_index, pd_dataframe, np_array, np_float64, named_tuple;
// Types that the declarations use but the module does not hold as names of its own.
py::handle typing_optional, typing_union, typing_tuple, typing_list, typing_dict, date_type, np_ndarray, np_object,
    np_int16, positive_float;
// Looked up at each use, so that they can be replaced (the benchmarks take the pacing out of the
// way through `PaceLine`).
velquor::LateBound pace_line_class, worker;

const Import imports[] = {
    Import::held("velquor.velquor.back_end._store_gateway", "StoreGateway"),
    Import::late(kPaceLineModule, "PaceLine", &pace_line_class),
    Import::late(kWorkerModule, "worker", &worker),
    Import::held(kWorkerModule, "TUPLE"),  // required of the companion, unused here
    Import::kept(velquor::kTextKitModule, "as_sql_subquery", &as_sql_subquery),
    Import::kept(velquor::kTextKitModule, "header", &header),
    Import::kept(velquor::kTextKitModule, "str_to_bool", &str_to_bool),
    Import::kept(kErrorsPackage, "MissingIssueDaysFault", &missing_issue_days_fault),
    Import::kept(kErrorsPackage, "AbsentValuesFault", &absent_values_fault),
    Import::kept("velquor.velquor.back_end.forecast_book.request_reader.exceptions", "AbsentSymbolsFault",
                 &absent_symbols_fault),
    Import::kept("velquor.velquor.back_end.exceptions", "NoPlanFault", &no_plan_fault),
    Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    Import::held("velquor.velquor.back_end._utils.dates_handler", "DatesHandler"),
    Import::held("abc", "ABC"),
    Import::kept_only("threading", "Lock", &new_lock),
    Import::kept_only("pandas", "Index", &pd_index),
    Import::kept_only("pandas", "DataFrame", &pd_dataframe),
    Import::kept_only("numpy", "array", &np_array),
    Import::kept_only("numpy", "float64", &np_float64),
    Import::kept_only("collections", "namedtuple", &named_tuple),
    Import::kept_only("typing", "Optional", &typing_optional),
    Import::kept_only("typing", "Union", &typing_union),
    Import::kept_only("typing", "Tuple", &typing_tuple),
    Import::kept_only("typing", "List", &typing_list),
    Import::kept_only("typing", "Dict", &typing_dict),
    Import::kept_only("datetime", "date", &date_type),
    Import::kept_only("numpy.typing", "NDArray", &np_ndarray),
    Import::kept_only("numpy", "object_", &np_object),
    Import::kept_only("numpy", "int16", &np_int16),
    Import::kept_only("pydantic", "PositiveFloat", &positive_float),
};

// Made when the module loads.
py::handle sql_query_type;  // the module's SqlQuery
py::handle logger;

// What the module takes at load besides its import table: the date C API (partition names read a
// date's fields), FrozenSeq with its layout checked, and its logger.
void bind_load_time_names(py::module_ m) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) velquor::raise_pending();
    frozen_seq_type = velquor::import_type_of<velquor::FrozenSeqObject>(velquor::kFrozenSeqModule, "FrozenSeq");
    m.attr("FrozenSeq"_name) = velquor::type_handle(*frozen_seq_type);
    logger = velquor::keep(velquor::module_logger(m));
}

// Only an exact text names an asset class: anything else is no equity, whatever it compares equal to.
bool is_equity(py::handle self) {
    py::object asset_class = self.attr("asset_class"_name);
    return PyUnicode_CheckExact(asset_class.ptr()) && velquor::equals(asset_class, "equity");
}

// ---- Declared types and the classes -------------------------------------------------------------
// The module holds no typing names of its own, so its declarations are made of the kept objects.

py::object optional(py::handle type) { return typing_optional[type]; }

void define_type_aliases(py::module_ m) {
    py::handle number = velquor::type_handle(PyFloat_Type);
    py::object core = typing_union[py::make_tuple(typing_tuple[py::make_tuple(date_type, number, number)],
                                                  typing_tuple[py::make_tuple(date_type, number, number, optional(number))])];
    m.attr("DataChunkCore_type"_name) = core;
    m.attr("DataChunk_type"_name) = typing_union[py::make_tuple(core, typing_list[core])];
    m.attr("ExtendedDataChunk_type"_name) = optional(m.attr("DataChunk_type"_name));
    m.attr("DICT"_name) =
        typing_dict[py::make_tuple(date_type, typing_union[py::make_tuple(m.attr("ExtendedDataChunk_type"_name), pd_dataframe)])];
    // A two-dimensional array of objects; numpy's own generic alias, which has no shape.
    m.attr("NDARRAY"_name) = np_ndarray[np_object];
}

py::list relevant_columns() {
    py::list columns;
    for (const char* column : {"forecasted_date", "time_horizon_in_years", "point_forecast", "full_standard_error"})
        columns.append(column);
    return columns;
}

// The three classes with their declared fields; each section below adds its members.
void define_engine_classes(py::module_ m) {
    py::handle text = velquor::type_handle(PyUnicode_Type);
    py::dict cover;
    cover["__doc__"] = "The request, the lookups and the enter and leave steps of the fetch engine.";
    cover["__annotations__"] = velquor::annotations(m, {
        {"db_api", optional(m.attr("StoreGateway"_name))},
        {"target", "str"},
        {"metric", optional(text)},
        {"tickers", optional(typing_list[text])},
        {"first_issue_day", optional(text)},
        {"last_issue_day", optional(text)},
        {"forecasted_date", optional(text)},
        {"short_position", "str"},
        {"confidence_level", optional(positive_float)},
        {"disregard_inference", "bool"},
        {"max_number_threads", "int"},
        {"issue_days", typing_list[date_type]},
        {"metric_is_mapped_to_real_line", optional(velquor::type_handle(PyBool_Type))},
        {"data", optional(typing_dict[py::make_tuple(text, m.attr("DICT"_name))])},
        {"asset_class", "str"},
        {"exchange", "str"},
        {"asset_class_id", "int"},
        {"exchange_id", "int"},
        {"metric_id", "int"},
        {"plan_id", "int"},
    });
    velquor::class_constants(m, {{"FORECAST_RECORDS_TABLE_RELEVANT_COLUMNS", "Final", typing_list[text], relevant_columns()},
                                 {"TEMPORARY_METRIC", "Final", text, py::str("STD")}},
                                cover);
    py::object cover_class =
        velquor::ClassBuilder(m, "FetchMotorCover", py::make_tuple(m.attr("DatesHandler"_name), m.attr("ABC"_name)), cover).get();

    py::dict core;
    core["__doc__"] = "The chunk fetch and the chunk frames of the fetch engine.";
    core["__annotations__"] = velquor::annotations(m, {
        {"number_threads", np_int16},
        {"pace_line", pace_line_class.get()},
        {"lock", py::type::of(new_lock())},
        {"thread_exception", "Exception"},
    });
    py::object core_class = velquor::ClassBuilder(m, "FetchMotorCore", py::make_tuple(m.attr("ABC"_name)), core).get();

    py::dict engine;
    engine["__doc__"] =
        "FetchMotor(db_api, target, metric, tickers, first_issue_day, last_issue_day, forecasted_date, "
        "short_position, confidence_level, disregard_inference, max_number_threads)\n--\n\n"
        "The fetch engine of one data request; entering it does the whole fetch.";
    velquor::ClassBuilder(m, "FetchMotor", py::make_tuple(cover_class, core_class), engine).final();
}

velquor::ClassBuilder engine_class(py::module_ m, const char* name) {
    return velquor::ClassBuilder::adopt(m, m.attr(name));
}

// ---- Statements ---------------------------------------------------------------------------------

// A statement or nested selection being written: its text and the values bound to its
// placeholders, in order.
class Sql {
public:
    Sql& operator<<(std::string_view text) {
        text_.append(text);
        return *this;
    }
    Sql& operator<<(py::handle text) { return *this << velquor::utf8(exact_str(text, "sql_query")); }

    // A placeholder where the value stands.
    Sql& bind(py::handle value) {
        text_.append("%s");
        values_.append(value);
        return *this;
    }

    // A fragment (a SqlQuery) where a compared value stands; its values go at the matching place.
    Sql& embed(py::handle fragment, const char* name) {
        py::tuple parts = sql_query_parts(fragment, name);
        *this << parts[0];
        for (py::handle value : parts[1]) values_.append(value);
        return *this;
    }

    // A value whose placeholder a later step writes.
    Sql& add_value(py::handle value) {
        values_.append(value);
        return *this;
    }

    py::str text() const { return py::str(text_); }
    py::object done() const { return sql_query_type(text(), py::tuple(values_)); }
    py::object done(py::str finished_text) const { return sql_query_type(finished_text, py::tuple(values_)); }

    static py::tuple sql_query_parts(py::handle query, const char* name) {
        if (Py_TYPE(query.ptr()) != reinterpret_cast<PyTypeObject*>(sql_query_type.ptr()))
            velquor::raise_argument_type(name, "SqlQuery", query);
        py::tuple parts = py::reinterpret_borrow<py::tuple>(query);
        exact_str(parts[0], name);
        return parts;
    }

private:
    std::string text_;
    py::list values_;
};

// A kept query made a nested selection: same placeholders, same values.
py::object fragment_of(py::handle query) {
    py::tuple parts = Sql::sql_query_parts(query, "sql_query");
    return sql_query_type(as_sql_subquery(parts[0]), parts[1]);
}

// An issue-day bound where it is compared: the date that an SQL date text names, bound; or the
// latest-issue-day fragment with its own values.
Sql& embed_issue_day_bound(Sql& sql, py::handle self, const char* name) {
    py::object bound_value = self.attr(name);
    if (PyUnicode_CheckExact(bound_value.ptr())) return sql.bind(self.attr("to_date_obj"_name)(bound_value));
    if (Py_TYPE(bound_value.ptr()) != reinterpret_cast<PyTypeObject*>(sql_query_type.ptr()))
        velquor::raise_argument_type(name, "str", bound_value);
    return sql.embed(bound_value, name);
}

// The store's answer to a lookup, through the one gateway of the request.
py::object gateway(py::handle self) { return self.attr("db_api"_name); }

py::object query_store(py::handle self, const char* method, py::handle query, py::kwargs flags) {
    py::tuple parts = Sql::sql_query_parts(query, "sql_query");
    py::dict arguments;
    arguments["access_key"] = velquor::internal_access_key();
    arguments["parameters"] = parts[1];
    velquor::checked(PyDict_Merge(arguments.ptr(), flags.ptr(), 1));
    return gateway(self).attr(method)(parts[0], **arguments);
}

void define_sql_query(py::module_ m) {
    py::object sql_query = named_tuple("SqlQuery", py::make_tuple("text", "parameters"), py::arg("module") = m.attr("__name__"_name));
    sql_query.attr("__doc__"_name) = "A statement or nested selection with the values bound to its placeholders, in order.";
    m.attr("SqlQuery"_name) = sql_query;
    sql_query_type = velquor::keep(sql_query);
}

// ---- Construction -----------------------------------------------------------------------------

void check_arguments(py::handle target, py::handle metric, py::handle tickers, py::handle first_issue_day,
                     py::handle last_issue_day, py::handle forecasted_date, py::handle short_position,
                     py::handle confidence_level, py::handle max_number_threads) {
    exact_str(target, "target");
    velquor::exact_str_or_none(metric, "metric");
    if (!tickers.is_none() && !PyObject_TypeCheck(tickers.ptr(), frozen_seq_type))
        velquor::raise_argument_type("tickers", "FrozenSeq", tickers);
    velquor::exact_str_or_none(first_issue_day, "first_issue_day");
    velquor::exact_str_or_none(last_issue_day, "last_issue_day");
    velquor::exact_str_or_none(forecasted_date, "forecasted_date");
    exact_str(short_position, "short_position");
    velquor::require_exact_or_none(confidence_level, &PyFloat_Type, "confidence_level");
    velquor::require_exact(max_number_threads, &PyLong_Type, "max_number_threads");
}

// The composite US book asks for "_NASDAQ" and "_NYSE": exactly one leading underscore goes.
py::str strip_one_underscore(py::handle target) {
    const Py_ssize_t length = PyUnicode_GetLength(target.ptr());
    if (length == 0) velquor::raise_error(PyExc_IndexError, "string index out of range");
    if (PyUnicode_ReadChar(target.ptr(), 0) != '_') return py::reinterpret_borrow<py::str>(target);
    return velquor::owned(PyUnicode_Substring(target.ptr(), 1, length));
}

void init(py::object self, py::object db_api, py::object target, py::object metric, py::object tickers,
               py::object first_issue_day, py::object last_issue_day, py::object forecasted_date,
               py::object short_position, py::object confidence_level, py::object disregard_inference,
               py::object max_number_threads) {
    check_arguments(target, metric, tickers, first_issue_day, last_issue_day, forecasted_date, short_position,
                    confidence_level, max_number_threads);
    self.attr("db_api"_name) = db_api;
    self.attr("target"_name) = strip_one_underscore(target);
    self.attr("metric"_name) = metric;
    self.attr("tickers"_name) = tickers;
    self.attr("first_issue_day"_name) = first_issue_day;
    self.attr("last_issue_day"_name) = last_issue_day;
    self.attr("forecasted_date"_name) = forecasted_date;
    self.attr("short_position"_name) = short_position;
    self.attr("confidence_level"_name) = confidence_level;
    self.attr("disregard_inference"_name) = disregard_inference;
    self.attr("max_number_threads"_name) = max_number_threads;
    self.attr("issue_days"_name) = py::list();
    self.attr("metric_is_mapped_to_real_line"_name) = py::none();
    self.attr("data"_name) = py::none();
    self.attr("_infer_asset_class"_name)();
    self.attr("_infer_exchange"_name)();
}

void infer_asset_class(py::object self) {
    py::object target = self.attr("target"_name);
    const bool text = PyUnicode_CheckExact(target.ptr());
    const char* asset_class = text && velquor::equals(target, "FX")       ? "currency"
                              : text && velquor::equals(target, "CRYPTO") ? "cryptocurrency"
                                                                           : "equity";
    self.attr("asset_class"_name) = asset_class;
}

void infer_exchange(py::object self) {
    if (is_equity(self))
        self.attr("exchange"_name) = self.attr("target"_name);
    else
        self.attr("exchange"_name) = "N/A";
}

void define_construction(py::module_ m) {
    engine_class(m, "FetchMotorCover")
        .method("__init__", &init, py::arg("db_api"), py::arg("target"), py::arg("metric"), py::arg("tickers"),
                py::arg("first_issue_day"), py::arg("last_issue_day"), py::arg("forecasted_date"),
                py::arg("short_position"), py::arg("confidence_level"), py::arg("disregard_inference"),
                py::arg("max_number_threads"),
                "Checks and keeps the entered gateway and the ten fields of the request tuple.")
        .method("_infer_asset_class", &infer_asset_class, "Sets the asset class that the target names.")
        .method("_infer_exchange", &infer_exchange, "Sets the exchange: the target for equities, else 'N/A'.");
}

// ---- Enter and leave ----------------------------------------------------------------------------

py::object enter(py::object self) {
    self.attr("parse_boundary_issue_days"_name)();
    self.attr("fetch_intermediate_inputs_from_database"_name)();
    if (self.attr("metric"_name).is_none())
        self.attr("get_tickers_wrapper"_name)();
    else
        self.attr("get_data"_name)();
    return self;
}

// Drops the gateway only: the gateway's own block closes the connection.
void exit(py::object self, const py::args&) { self.attr("db_api"_name) = py::none(); }

void parse_boundary_issue_days(py::object self) {
    if (self.attr("last_issue_day"_name).is_none()) self.attr("last_issue_day"_name) = self.attr("latest_issue_day"_name);
    if (self.attr("first_issue_day"_name).is_none()) self.attr("first_issue_day"_name) = self.attr("last_issue_day"_name);
}

void define_enter_and_leave(py::module_ m) {
    engine_class(m, "FetchMotorCover")
        .method("__enter__", &enter, "Runs the whole fetch and returns the engine.")
        .method("__exit__", &exit, "Drops the gateway; closes nothing and swallows nothing.")
        .method("parse_boundary_issue_days", &parse_boundary_issue_days,
                "Stands the latest issue day in for a missing last one, and the last for a missing first one.");
}

// ---- Lookups, side by side ------------------------------------------------------------------------

void fetch_intermediate_inputs_from_database(py::object self) {
    py::object target_methods = self.attr("_pack_target_methods"_name)();
    self.attr("_execute_target_methods"_name)(target_methods);
    self.attr("_validate_issue_days"_name)();
    self.attr("_conditionally_validate_tickers"_name)();
}

py::list pack_target_methods(py::object self) {
    py::list methods;
    methods.append(self.attr("get_issue_days"_name));
    if (self.attr("metric"_name).is_none()) return methods;
    methods.append(self.attr("get_asset_class_id"_name));
    methods.append(self.attr("get_exchange_id"_name));
    methods.append(self.attr("get_metric_metadata"_name));
    if (self.attr("tickers"_name).is_none()) methods.append(self.attr("get_tickers"_name));
    return methods;
}

// One thread per lookup, so the enter waits for the slowest lookup rather than for their sum.
void execute_target_methods(py::object, py::handle target_methods) {
    velquor::require_exact(target_methods, &PyList_Type, "target_methods");
    std::vector<py::object> lookups;
    for (py::handle method : target_methods) {
        if (!PyCallable_Check(method.ptr())) velquor::raise_expected("a callable lookup", method);
        lookups.push_back(py::reinterpret_borrow<py::object>(method));
    }
    velquor::run_concurrently(lookups, "FetchMotor-lookup");
}

void validate_issue_days(py::object self) {
    if (py::len(self.attr("issue_days"_name)) == 0)
        velquor::raise(missing_issue_days_fault("Inferred set of issue days is empty."));
}

void conditionally_validate_tickers(py::object self) {
    if (PyUnicode_Check(self.attr("metric"_name).ptr())) {
        if (py::len(self.attr("tickers"_name)) == 0) velquor::raise(absent_symbols_fault());
        return;
    }
    // A listing replaces the tickers; a request that names some and no metric is a caller's bug.
    if (velquor::assertions_enabled() && !self.attr("tickers"_name).is_none()) velquor::raise_assertion();
}

void define_side_by_side_lookups(py::module_ m) {
    engine_class(m, "FetchMotorCover")
        .method("fetch_intermediate_inputs_from_database", &fetch_intermediate_inputs_from_database,
                "Runs the lookups side by side, then checks their results.")
        .method("_pack_target_methods", &pack_target_methods, "The lookups this request needs, in order.")
        .method("_execute_target_methods", &execute_target_methods, py::arg("target_methods"),
                "Runs each lookup on a thread of its own; raises the failure that came first, once all have ended.")
        .method("_validate_issue_days", &validate_issue_days, "Refuses a window without a trading day.")
        .method("_conditionally_validate_tickers", &conditionally_validate_tickers,
                "Refuses a data request without tickers.");
}

// ---- Lookup statements ----------------------------------------------------------------------------

py::list forecast_records_table_effectively_relevant_columns(py::object self) {
    py::list columns = velquor::owned(PySequence_List(self.attr("FORECAST_RECORDS_TABLE_RELEVANT_COLUMNS"_name).ptr()));
    if (truth(self.attr("disregard_inference"_name))) columns.attr("pop"_name)();
    return columns;
}

py::object asset_class_id_sql_query(py::object self) {
    Sql sql;
    sql << "SELECT id FROM asset_classes WHERE name = ";
    sql.bind(self.attr("asset_class"_name)) << ";";
    return sql.done();
}

py::object exchange_id_sql_query(py::object self) {
    Sql sql;
    sql << "SELECT id FROM exchanges WHERE short_name = ";
    sql.bind(self.attr("exchange"_name)) << ";";
    return sql.done();
}

py::object asset_class_id_sql_subquery(py::object self) { return fragment_of(self.attr("asset_class_id_sql_query"_name)); }

py::object exchange_id_sql_subquery(py::object self) { return fragment_of(self.attr("exchange_id_sql_query"_name)); }

// The last trading day that the calendar holds for the request's asset class and exchange.
py::object latest_issue_day(py::object self) {
    Sql sql;
    sql << "(SELECT MAX(issue_day) FROM trading_days_per_year WHERE asset_class_id = ";
    sql.embed(self.attr("asset_class_id_sql_subquery"_name), "asset_class_id_sql_subquery") << " AND exchange_id = ";
    sql.embed(self.attr("exchange_id_sql_subquery"_name), "exchange_id_sql_subquery") << ")";
    return sql.done();
}

py::object write_issue_days_sql_query(py::object self) {
    Sql sql;
    sql << "SELECT issue_day FROM trading_days_per_year WHERE asset_class_id = ";
    sql.embed(self.attr("asset_class_id_sql_subquery"_name), "asset_class_id_sql_subquery") << " AND exchange_id = ";
    sql.embed(self.attr("exchange_id_sql_subquery"_name), "exchange_id_sql_subquery") << " AND issue_day >= ";
    embed_issue_day_bound(sql, self, "first_issue_day") << " AND issue_day <= ";
    embed_issue_day_bound(sql, self, "last_issue_day") << " ORDER BY issue_day ASC;";
    return sql.done();
}

constexpr std::string_view kMetricMetadataColumns = "SELECT id, plan_id, mapped_to_real_line";

py::object metric_metadata_sql_query(py::object self) {
    Sql sql;
    sql << kMetricMetadataColumns << " FROM metrics WHERE short_name = ";
    sql.bind(self.attr("metric"_name)) << " AND short_position = ";
    sql.bind(py::bool_(truth(str_to_bool(self.attr("short_position"_name)))));
    py::tuple extended =
        Sql::sql_query_parts(self.attr("_extend_metric_metadata_sql_query"_name)(sql.done()), "sql_query");
    return sql_query_type(py::str(extended[0]) + py::str(";"), extended[1]);
}

// The stored levels are compared within 0.0001 either way, so that 95.0 finds a level stored as
// 94.99999999.
py::object extend_metric_metadata_sql_query(py::object self, py::handle sql_query) {
    py::tuple parts = Sql::sql_query_parts(sql_query, "sql_query");
    py::object level = self.attr("confidence_level"_name);
    if (level.is_none()) return py::reinterpret_borrow<py::object>(sql_query);
    const double value = as_double(level);
    py::list values = velquor::owned(PySequence_List(parts[1].ptr()));
    values.append(py::float_(value - 0.0001));
    values.append(py::float_(value + 0.0001));
    return sql_query_type(py::str(parts[0]) + py::str(" AND confidence_level >= %s AND confidence_level <= %s"),
                           py::tuple(values));
}

// Derived from the kept metric metadata query, so it names the metric that query was built for.
py::object metric_id_sql_subquery(py::object self) {
    py::tuple parts = Sql::sql_query_parts(self.attr("metric_metadata_sql_query"_name), "metric_metadata_sql_query");
    py::str text = parts[0].attr("replace"_name)(py::str(kMetricMetadataColumns), "SELECT id", 1);
    return sql_query_type(as_sql_subquery(text), parts[1]);
}

// Rebuilt at every use: it follows the metric of the moment (the listing's stand-in metric).
py::object plan_id_sql_subquery(py::object self) {
    Sql sql;
    sql << "(SELECT plan_id FROM metrics WHERE short_name = ";
    sql.bind(self.attr("metric"_name)) << " LIMIT 1)";
    return sql.done();
}

py::object write_tickers_sql_query(py::object self) {
    Sql sql;
    sql << "SELECT DISTINCT securities.ticker FROM forecast_records INNER JOIN securities ON "
           "forecast_records.security_id = securities.id WHERE forecast_records.asset_class_id = ";
    sql.embed(self.attr("asset_class_id_sql_subquery"_name), "asset_class_id_sql_subquery")
        << " AND forecast_records.plan_id = ";
    sql.embed(self.attr("plan_id_sql_subquery"_name), "plan_id_sql_subquery") << " AND forecast_records.issue_day >= ";
    embed_issue_day_bound(sql, self, "first_issue_day") << " AND forecast_records.issue_day <= ";
    embed_issue_day_bound(sql, self, "last_issue_day") << " AND forecast_records.exchange_id = ";
    sql.embed(self.attr("exchange_id_sql_subquery"_name), "exchange_id_sql_subquery") << " AND forecast_records.metric_id = ";
    sql.embed(self.attr("metric_id_sql_subquery"_name), "metric_id_sql_subquery");
    py::object forecasted_date = self.attr("forecasted_date"_name);
    if (forecasted_date.is_none()) {
        sql << " AND forecast_records.forecasted_date > ";
        embed_issue_day_bound(sql, self, "first_issue_day");
    } else {
        sql << " AND forecast_records.forecasted_date = ";
        sql.bind(self.attr("to_date_obj"_name)(exact_str(forecasted_date, "forecasted_date")));
    }
    sql << " ORDER BY securities.ticker ASC;";
    return sql.done();
}

void define_lookup_statements(py::module_ m) {
    engine_class(m, "FetchMotorCover")
        .cached_property("forecast_records_table_effectively_relevant_columns",
                         &forecast_records_table_effectively_relevant_columns,
                         "The columns a chunk statement reads; the standard error only when inference counts.")
        .cached_property("latest_issue_day", &latest_issue_day,
                         "The nested selection of the latest trading day of the asset class and exchange.")
        .cached_property("asset_class_id_sql_subquery", &asset_class_id_sql_subquery,
                         "The asset class id statement as a nested selection.")
        .cached_property("asset_class_id_sql_query", &asset_class_id_sql_query, "The asset class id statement.")
        .cached_property("exchange_id_sql_subquery", &exchange_id_sql_subquery,
                         "The exchange id statement as a nested selection.")
        .cached_property("exchange_id_sql_query", &exchange_id_sql_query, "The exchange id statement.")
        .method("_write_issue_days_sql_query", &write_issue_days_sql_query, "The issue days statement.")
        .cached_property("metric_metadata_sql_query", &metric_metadata_sql_query, "The metric metadata statement.")
        .method("_extend_metric_metadata_sql_query", &extend_metric_metadata_sql_query, py::arg("sql_query"),
                "The statement with the confidence window when the request sets a level.")
        .method("_write_tickers_sql_query", &write_tickers_sql_query, "The tickers statement.")
        .property("plan_id_sql_subquery", &plan_id_sql_subquery,
                  "The nested selection of the current metric's plan id.")
        .property("metric_id_sql_subquery", &metric_id_sql_subquery,
                  "The nested selection of the metric id, as the metric metadata statement names it.");
}

// ---- Lookups ------------------------------------------------------------------------------------

void get_issue_days(py::object self) {
    py::kwargs flags;
    flags["coerce_to_iterable"] = true;
    self.attr("issue_days"_name) = query_store(self, "get", self.attr("_write_issue_days_sql_query"_name)(), flags);
}

py::kwargs cached_lookup() {
    py::kwargs flags;
    flags["cache_result"] = true;
    return flags;
}

void get_asset_class_id(py::object self) {
    self.attr("asset_class_id"_name) = query_store(self, "get", self.attr("asset_class_id_sql_query"_name), cached_lookup());
}

void get_exchange_id(py::object self) {
    self.attr("exchange_id"_name) = query_store(self, "get", self.attr("exchange_id_sql_query"_name), cached_lookup());
}

// Exactly one row must match; a shaped answer of any other count is refused here rather than
// unpacked, which would take three rows for the three columns of one.
py::tuple single_metric_row(py::handle self, py::handle answer) {
    py::object metric = self.attr("metric"_name);
    if (answer.is_none())
        velquor::raise_formatted(PyExc_TypeError,
                                 "No metric matches metric %R with the request's position and confidence level.",
                                 metric.ptr());
    if (PyList_Check(answer.ptr()))
        velquor::raise_formatted(PyExc_ValueError,
                                 "%zd metrics match metric %R with the request's position and confidence level; "
                                 "exactly one must.",
                                 PyList_GET_SIZE(answer.ptr()), metric.ptr());
    if (!PyTuple_Check(answer.ptr())) velquor::raise_expected("tuple", answer);
    if (PyTuple_GET_SIZE(answer.ptr()) != 3)
        velquor::raise_formatted(PyExc_ValueError, "A metric's metadata has 3 columns, the store gave %zd.",
                                 PyTuple_GET_SIZE(answer.ptr()));
    return py::reinterpret_borrow<py::tuple>(answer);
}

void get_metric_metadata(py::object self) {
    py::object answer = query_store(self, "get", self.attr("metric_metadata_sql_query"_name), cached_lookup());
    py::tuple row = single_metric_row(self, answer);
    self.attr("metric_id"_name) = row[0];
    self.attr("plan_id"_name) = row[1];
    self.attr("metric_is_mapped_to_real_line"_name) = row[2];
}

void get_tickers(py::object self) {
    py::kwargs flags;
    flags["coerce_to_iterable"] = true;
    self.attr("tickers"_name) = query_store(self, "get_with_backoff", self.attr("_write_tickers_sql_query"_name)(), flags);
}

void define_lookups(py::module_ m) {
    engine_class(m, "FetchMotorCover")
        .method("get_issue_days", &get_issue_days, "Looks up the trading days of the window, ascending.")
        .method("get_asset_class_id", &get_asset_class_id, "Looks up the asset class id.")
        .method("get_exchange_id", &get_exchange_id, "Looks up the exchange id.")
        .method("get_metric_metadata", &get_metric_metadata,
                "Looks up the metric's id, plan id and whether its values live on the real line.")
        .method("get_tickers", &get_tickers, "Looks up the tickers with forecasts in the window, ascending.");
}

// ---- Ticker listing ---------------------------------------------------------------------------------

void update_boundary_issue_days(py::object self) {
    py::object issue_days = self.attr("issue_days"_name);
    py::object to_sql_date_string = py::type::of(self).attr("to_sql_date_string"_name);
    self.attr("first_issue_day"_name) = to_sql_date_string(issue_days[py::int_(0)]);
    self.attr("last_issue_day"_name) = to_sql_date_string(issue_days[py::int_(-1)]);
}

// Tickers are listed under the stand-in metric for the time of the query only.
void get_tickers_wrapper(py::object self) {
    self.attr("_update_boundary_issue_days"_name)();
    self.attr("metric"_name) = py::type::of(self).attr("TEMPORARY_METRIC"_name);
    velquor::run_finally([&] { self.attr("get_tickers"_name)(); }, [&] { self.attr("metric"_name) = py::none(); });
}

void define_ticker_listing(py::module_ m) {
    engine_class(m, "FetchMotorCover")
        .method("get_tickers_wrapper", &get_tickers_wrapper, "Lists the tickers that have forecasts in the window.")
        .method("_update_boundary_issue_days", &update_boundary_issue_days,
                "Sets the boundary issue days to the first and last issue day found.");
}

// ---- Chunk fetch --------------------------------------------------------------------------------

void initialize_data_attribute(py::object self) {
    py::dict data;
    for (py::handle ticker : self.attr("tickers"_name)) data[exact_str(ticker, "ticker")] = py::dict();
    self.attr("data"_name) = data;
}

py::int_ number_requests(py::object self) {
    return py::int_(py::len(self.attr("tickers"_name)) * py::len(self.attr("issue_days"_name)));
}

// Never more threads than chunks, nor than the request allows, nor than the ceiling.
void set_number_threads(py::object self) {
    py::object requests = self.attr("_number_requests"_name);
    py::object allowed = self.attr("max_number_threads"_name);
    py::object threads = compare(requests, allowed, Py_LT) ? requests : allowed;
    py::int_ ceiling(kMaxWorkerThreads);
    self.attr("number_threads"_name) = compare(threads, ceiling, Py_GT) ? py::object(ceiling) : threads;
}

bool is_privileged(py::handle user_name) {
    if (!PyUnicode_CheckExact(user_name.ptr())) return false;
    for (py::handle name : api_config.attr("PRIVILEGED_USER_NAMES"_name))
        if (PyUnicode_CheckExact(name.ptr()) && PyUnicode_Compare(user_name.ptr(), name.ptr()) == 0) return true;
    return false;
}

// Statements per second by rate tier: privileged accounts, the community account, everyone else.
int request_rate() {
    if (is_privileged(api_config.attr("_user_name"_name))) return 1000;
    if (truth(api_config.attr("_using_community_user"_name)())) return 1;
    return 4;
}

void construct_pace_line(py::object self) { self.attr("pace_line"_name) = pace_line_class(request_rate()); }

// Ticker by ticker, each ticker's issue days ascending.
void load_up_queue(py::object self) {
    py::object get_data_chunk = self.attr("get_data_chunk"_name);
    py::object put = self.attr("pace_line"_name).attr("put"_name);
    py::object issue_days = self.attr("issue_days"_name);
    for (py::handle ticker : self.attr("tickers"_name))
        for (py::handle issue_day : issue_days) put(py::make_tuple(get_data_chunk, ticker, issue_day));
}

long worker_count(py::handle number_threads) {
    velquor::require_exact(number_threads, &PyLong_Type, "number_threads");
    const long count = PyLong_AsLong(number_threads.ptr());
    if (count == -1 && PyErr_Occurred()) velquor::raise_pending();
    if (count < 1) velquor::raise_error(PyExc_ValueError, "The chunk fetch needs at least one worker thread.");
    if (count > kMaxWorkerThreads)
        velquor::raise_formatted(PyExc_ValueError, "The chunk fetch runs at most %ld worker threads.", kMaxWorkerThreads);
    return count;
}

// The line's own drop, else the queue's: should the line fail to drop what is left, the items
// that no worker is left to take would keep the engine's wait going for good.
void drop_queued_work(py::handle pace_line) {
    py::object drop_error = velquor::error_of([&] { pace_line.attr("_drop_queued_items"_name)(); }, PyExc_BaseException);
    if (!drop_error) return;
    velquor::report_unraisable(drop_error, "dropping the fetch engine's queued work after a worker failed");
    velquor::drain_queue(pace_line);
}

// A worker thread that ends by an error (its take failed, or an item raised something that is no
// `Exception`: an interrupt, an exit) leaves items that nobody may take: they are dropped, so that
// the wait ends once the items being run are done, and the request ends with the first such error.
py::cpp_function worker_ending_the_request_on_error(py::object initializer,
                                                   std::shared_ptr<velquor::FirstFailure> ended_by) {
    return py::cpp_function(
        [initializer = std::move(initializer), ended_by = std::move(ended_by)](py::handle pace_line) {
            py::object failure = velquor::error_of([&] { initializer(pace_line); }, PyExc_BaseException);
            if (!failure) return;
            ended_by->keep(std::move(failure));
            drop_queued_work(pace_line);
        });
}

// The line's own release, else the queue's: a worker that never gets its stop marker would keep
// the join of the workers going for good, so a line whose release fails still hands them out
// before its error goes on.
void release_takers(py::handle pace_line, long count) {
    velquor::run_on_failure([&] { pace_line.attr("_release_takers"_name)(count); },
                            [&] {
                                velquor::drain_queue(pace_line);
                                velquor::put_stop_markers(pace_line, count);
                            });
}

// Once the line is drained (or the wait failed) its takers get stop markers and are joined, so
// that no thread outlives the request.
void launch_threads(py::object self) {
    const long count = worker_count(self.attr("number_threads"_name));
    py::object pace_line = self.attr("pace_line"_name);
    auto ended_by = std::make_shared<velquor::FirstFailure>();
    velquor::ThreadGroup pool;
    const auto stop_pool = [&] {
        velquor::run_finally([&] { release_takers(pace_line, count); }, [&] { pool.join_all(); });
    };
    py::object wait_error = velquor::error_of(
        [&] {
            py::cpp_function run_worker = worker_ending_the_request_on_error(worker.get(), ended_by);
            for (long index = 0; index < count; ++index)
                pool.start(run_worker, py::make_tuple(pace_line), "FetchMotor-worker-" + std::to_string(index));
            pace_line.attr("join"_name)();
        },
        PyExc_BaseException);
    if (!wait_error) {
        stop_pool();
        ended_by->raise_if_any();
        return;
    }
    py::object stop_error = velquor::error_of(stop_pool, PyExc_BaseException);
    if (stop_error) velquor::report_unraisable(stop_error, "stopping the fetch engine's workers after a failed wait");
    velquor::raise_again(wait_error);
}

bool data_attribute_is_empty(py::object self) {
    py::object data = self.attr("data"_name);
    py::object issue_days = self.attr("issue_days"_name);
    for (py::handle ticker : self.attr("tickers"_name)) {
        py::object chunks = data[ticker];
        for (py::handle issue_day : issue_days)
            if (!chunks[issue_day].is_none()) return false;
    }
    return true;
}

// The failed pairs in request order, as "TICKER YYYY-MM-DD".
py::str failed_pairs_text(py::object self) {
    py::set failed(self.attr("_failed_pairs"_name));
    py::list named;
    for (py::handle ticker : self.attr("tickers"_name))
        for (py::handle issue_day : self.attr("issue_days"_name))
            if (failed.contains(py::make_tuple(ticker, issue_day)))
                named.append(py::str("{} {}").format(ticker, issue_day));
    return py::str(", ").attr("join"_name)(named);
}

// A request with data is no failure, but what failed on the way is worth a word in the log.
void warn_of_failed_chunks(py::object self) {
    py::object error = self.attr("thread_exception"_name);
    logger.attr("warning"_name)(
        "%d of the request's %d chunks failed and are left empty: %s. The recorded error: %s: %s",
        py::len(self.attr("_failed_pairs"_name)), self.attr("_number_requests"_name), failed_pairs_text(self),
        py::type::of(error).attr("__name__"_name), py::str(error));
}

void conditionally_raise_exception(py::object self) {
    const bool failed = py::hasattr(self, "thread_exception");
    if (!truth(self.attr("_data_attribute_is_empty"_name))) {
        if (failed) warn_of_failed_chunks(self);
        return;
    }
    if (failed) velquor::raise(self.attr("thread_exception"_name));
    velquor::raise(absent_values_fault("Cannot find data matching the request."));
}

void define_chunk_fetch(py::module_ m) {
    engine_class(m, "FetchMotorCore")
        .method("initialize_data_attribute", &initialize_data_attribute, "Makes the data map with one empty map per ticker.")
        .method("set_number_threads", &set_number_threads, "Sets the number of worker threads of the chunk fetch.")
        .property("_number_requests", &number_requests, "The number of chunks: tickers times issue days.")
        .method("construct_pace_line", &construct_pace_line, "Makes the request's work queue at the user's rate.")
        .method("load_up_queue", &load_up_queue, "Puts one work item per (ticker, issue day) on the work queue.")
        .method("launch_threads", &launch_threads, "Runs the worker threads until the work queue is drained.")
        .method("conditionally_raise_exception", &conditionally_raise_exception,
                "Fails the request when no chunk holds data.")
        .property("_data_attribute_is_empty", &data_attribute_is_empty, "Whether every chunk is empty or failed.");
}

// ---- Chunk frames ---------------------------------------------------------------------------------

void build_dataframes(py::object self) {
    py::object build = self.attr("_conditionally_build_dataframe"_name);
    py::object issue_days = self.attr("issue_days"_name);
    for (py::handle ticker : self.attr("tickers"_name))
        for (py::handle issue_day : issue_days) build(ticker, issue_day);
}

void conditionally_build_dataframe(py::object self, py::handle ticker, py::handle issue_day) {
    exact_str(ticker, "ticker");
    py::object chunk = self.attr("data"_name)[ticker][issue_day];
    if (chunk.is_none()) return;
    self.attr("_build_dataframe"_name)(chunk, ticker, issue_day);
}

void build_dataframe(py::object self, py::handle data_chunk, py::handle ticker, py::handle issue_day) {
    exact_str(ticker, "ticker");
    py::object array = self.attr("_FetchMotorCore__build_data_chunk_array"_name)(data_chunk);
    py::object frame = self.attr("_FetchMotorCore__build_data_chunk_df"_name)(array);
    self.attr("data"_name)[ticker][issue_day] = frame;
}

// A chunk of one row comes as that row alone: it becomes a one-row table.
py::object build_data_chunk_array(py::object, py::handle data_chunk) {
    py::object array = np_array(data_chunk, py::arg("dtype") = velquor::type_handle(PyBaseObject_Type));
    if (array.attr("ndim"_name).cast<int>() == 1) array = array.attr("reshape"_name)(1, array.attr("size"_name));
    return array;
}

py::tuple all_rows_of_column(Py_ssize_t column) {
    return py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(column));
}

py::tuple all_rows_from_column(Py_ssize_t column) {
    return py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                          py::slice(py::int_(column), py::none(), py::none()));
}

py::object build_data_chunk_df(py::object self, py::handle data_chunk_array) {
    py::object dates = data_chunk_array[all_rows_of_column(0)];
    py::object index = pd_index(dates, py::arg("name") = self.attr("_FetchMotorCore__index_name"_name));
    return self.attr("_FetchMotorCore__construct_dataframe"_name)(data_chunk_array, index);
}

// The values are converted to float64 in one pass (an empty standard error becomes NaN) before
// the frame is made around them without a further copy. Each frame gets a view of the titles of
// its own: an index's name can be changed, and one frame's must not rename every other's.
py::object construct_dataframe(py::object self, py::handle data_chunk_array, py::handle df_index) {
    py::object values = data_chunk_array[all_rows_from_column(1)].attr("astype"_name)(np_float64);
    py::object columns = self.attr("_FetchMotorCore__df_column_index"_name).attr("view"_name)();
    return pd_dataframe(values, py::arg("index") = df_index, py::arg("columns") = columns, py::arg("copy") = false);
}

py::object index_name(py::object self) {
    return header(self.attr("forecast_records_table_effectively_relevant_columns"_name)[py::int_(0)]);
}

py::list df_columns(py::object self) {
    py::list titles;
    py::list columns = self.attr("forecast_records_table_effectively_relevant_columns"_name);
    for (size_t column = 1; column < columns.size(); ++column) titles.append(header(columns[column]));
    return titles;
}

// The titles as the frame's column index, made once: an index built for every frame would cost
// more than the frame itself.
py::object df_column_index(py::object self) { return pd_index(self.attr("_FetchMotorCore__df_columns"_name)); }

void define_chunk_frames(py::module_ m) {
    engine_class(m, "FetchMotorCore")
        .method("build_dataframes", &build_dataframes, "Turns every fetched chunk into its frame.")
        .method("_conditionally_build_dataframe", &conditionally_build_dataframe, py::arg("ticker"),
                py::arg("issue_day"), "Builds the frame of one chunk unless it is empty.")
        .method("_build_dataframe", &build_dataframe, py::arg("data_chunk"), py::arg("ticker"), py::arg("issue_day"),
                "Puts the frame of a chunk in its place in the data map.")
        .classmethod("_FetchMotorCore__build_data_chunk_array", &build_data_chunk_array, py::arg("cls"),
                     py::arg("data_chunk"), "A chunk as a two-dimensional array of objects.")
        .method("_FetchMotorCore__build_data_chunk_df", &build_data_chunk_df, py::arg("data_chunk_array"),
                "The frame of a chunk's array, indexed by the forecasted dates.")
        .cached_property("_FetchMotorCore__index_name", &index_name, "The title of a frame's index.")
        .method("_FetchMotorCore__construct_dataframe", &construct_dataframe, py::arg("data_chunk_array"),
                py::arg("df_index"), "The float64 frame of a chunk's value columns.")
        .cached_property("_FetchMotorCore__df_columns", &df_columns, "The titles of a frame's columns.")
        .cached_property("_FetchMotorCore__df_column_index", &df_column_index, "The titles of a frame's columns, as an index.");
}

// ---- The data step of FetchMotor -----------------------------------------------------------------

// The ids that name a partition table stand in a statement's text: each must be the store's plain
// whole number, or the request fails before anything is sent.
py::str partition_id(py::handle self, const char* name) {
    py::object id = self.attr(name);
    if (!PyLong_CheckExact(id.ptr()) || compare(id, py::int_(0), Py_LT))
        velquor::raise_formatted(PyExc_ValueError, "The store gave %s %R, which cannot name a partition table.", name,
                                 id.ptr());
    return py::str(id);
}

void check_partition_names(py::object self) {
    partition_id(self, "asset_class_id");
    partition_id(self, "plan_id");
    if (is_equity(self)) partition_id(self, "exchange_id");
    for (py::handle issue_day : self.attr("issue_days"_name))
        if (!PyDate_Check(issue_day.ptr())) velquor::raise_argument_type("issue_day", "datetime.date", issue_day);
}

void get_data(py::object self) {
    self.attr("initialize_data_attribute"_name)();
    self.attr("set_number_threads"_name)();
    self.attr("construct_pace_line"_name)();
    check_partition_names(self);
    self.attr("_failed_pairs"_name) = py::list();
    self.attr("load_up_queue"_name)();
    self.attr("lock"_name) = new_lock();
    self.attr("launch_threads"_name)();
    self.attr("conditionally_raise_exception"_name)();
    self.attr("build_dataframes"_name)();
}

void get_data_chunk(py::object self, py::handle ticker, py::handle issue_day) {
    exact_str(ticker, "ticker");
    py::tuple query = Sql::sql_query_parts(self.attr("_data_chunk_sql_query"_name)(ticker, issue_day), "sql_query");
    py::object chunk;
    py::object failure = velquor::error_of([&] {
        chunk = gateway(self).attr("get_with_backoff"_name)(query[0], py::arg("access_key") = velquor::internal_access_key(),
                                                            py::arg("parameters") = query[1]);
    });
    if (failure) {
        self.attr("_conditionally_save_thread_exception"_name)(failure);
        self.attr("data"_name)[ticker][issue_day] = py::none();
        self.attr("_failed_pairs"_name).attr("append"_name)(py::make_tuple(ticker, issue_day));
        return;
    }
    self.attr("data"_name)[ticker][issue_day] = chunk;
}

// The first failure is kept, unless a NoPlanFault comes later: the user's plan is the real
// answer, and from then on the remaining chunks need no pacing.
void conditionally_save_thread_exception(py::object self, py::handle thread_exception) {
    velquor::require_instance(thread_exception, PyExc_Exception, "thread_exception");
    // Decided before the lock is taken: an instance test may run Python code.
    const bool no_plan = is_instance(thread_exception, no_plan_fault);
    py::object pace_line = self.attr("pace_line"_name);
    py::object lock = self.attr("lock"_name);
    py::object replaced;  // dropped after the lock is released, so that no finaliser runs under it
    velquor::HeldPythonLock held(lock);
    const bool first = !py::hasattr(self, "thread_exception");
    if (!first && !no_plan) return;
    if (!first) replaced = self.attr("thread_exception"_name);
    self.attr("thread_exception"_name) = thread_exception;
    if (no_plan) pace_line.attr("raised_NoPlanFault"_name) = true;
}

// forecast_records_<asset class>_<plan>_<year>_<month>, and _<exchange> for equities; the month
// has no leading zero.
py::str infer_forecast_records_table_partition_name(py::object self, py::handle issue_day) {
    if (!PyDate_Check(issue_day.ptr())) velquor::raise_argument_type("issue_day", "datetime.date", issue_day);
    std::string name = "forecast_records_";
    name += velquor::utf8(partition_id(self, "asset_class_id"));
    name += "_";
    name += velquor::utf8(partition_id(self, "plan_id"));
    name += "_" + std::to_string(PyDateTime_GET_YEAR(issue_day.ptr()));
    name += "_" + std::to_string(PyDateTime_GET_MONTH(issue_day.ptr()));
    if (is_equity(self)) {
        name += "_";
        name += velquor::utf8(partition_id(self, "exchange_id"));
    }
    return py::str(name);
}

py::str forecast_records_table_partition_target_columns(py::object self, py::handle partition_name) {
    std::string_view table = velquor::utf8(exact_str(partition_name, "forecast_records_table_partition_name"));
    std::string columns;
    for (py::handle column : self.attr("forecast_records_table_effectively_relevant_columns"_name)) {
        if (!columns.empty()) columns += ", ";
        columns.append(table);
        columns += ".";
        columns.append(velquor::utf8(exact_str(column, "column")));
    }
    return py::str(columns);
}

py::str extend_data_chunk_sql_query(py::object self, py::handle sql_query, py::handle partition_name) {
    std::string text(velquor::utf8(exact_str(sql_query, "sql_query")));
    std::string_view table = velquor::utf8(exact_str(partition_name, "forecast_records_table_partition_name"));
    if (self.attr("forecasted_date"_name).is_none()) {
        text += " ORDER BY ";
        text.append(table);
        text += ".forecasted_date ASC LIMIT ";
        text.append(velquor::utf8(exact_str(self.attr("_FetchMotor__data_chunk_sql_query_limit"_name), "limit")));
    } else {
        text += " AND ";
        text.append(table);
        text += ".forecasted_date = %s";
    }
    text += ";";
    return py::str(text);
}

// Skewness and kurtosis are read for their first five forecasted dates only.
py::str data_chunk_sql_query_limit(py::object self) {
    py::object metric = self.attr("metric"_name);
    const bool text = PyUnicode_CheckExact(metric.ptr());
    return py::str(text && (velquor::equals(metric, "SKEW") || velquor::equals(metric, "KURT")) ? "5" : "ALL");
}

// Runs for every chunk: its parts are members of their own, but called directly here.
py::object data_chunk_sql_query(py::object self, py::handle ticker, py::handle issue_day) {
    exact_str(ticker, "ticker");
    py::str name = infer_forecast_records_table_partition_name(self, issue_day);
    py::str columns = forecast_records_table_partition_target_columns(self, name);
    Sql sql;
    sql << "SELECT " << columns << " FROM " << name << " INNER JOIN securities ON " << name
        << ".security_id = securities.id WHERE securities.ticker = ";
    sql.bind(ticker) << " AND " << name << ".issue_day = ";
    sql.bind(issue_day) << " AND " << name << ".metric_id = ";
    sql.bind(self.attr("metric_id"_name));
    py::str text = extend_data_chunk_sql_query(self, sql.text(), name);
    py::object forecasted_date = self.attr("forecasted_date"_name);
    if (!forecasted_date.is_none()) sql.add_value(self.attr("to_date_obj"_name)(exact_str(forecasted_date, "forecasted_date")));
    return sql.done(text);
}

void define_data_step(py::module_ m) {
    engine_class(m, "FetchMotor")
        .method("get_data", &get_data, "Fetches every chunk on paced worker threads and builds their frames.")
        .method("get_data_chunk", &get_data_chunk, py::arg("ticker"), py::arg("issue_day"),
                "Fetches one chunk into the data map; a failure leaves it empty and is recorded.")
        .method("_data_chunk_sql_query", &data_chunk_sql_query, py::arg("ticker"), py::arg("issue_day"),
                "The chunk statement of one ticker and issue day.")
        .method("_FetchMotor__infer_forecast_records_table_partition_name",
                &infer_forecast_records_table_partition_name, py::arg("issue_day"),
                "The monthly partition table that holds an issue day's forecasts.")
        .method("_FetchMotor__forecast_records_table_partition_target_columns",
                &forecast_records_table_partition_target_columns, py::arg("forecast_records_table_partition_name"),
                "The chunk statement's columns, qualified by the partition table.")
        .method("_FetchMotor__extend_data_chunk_sql_query", &extend_data_chunk_sql_query, py::arg("sql_query"),
                py::arg("forecast_records_table_partition_name"),
                "The chunk statement finished: ordered and limited, or for the forecasted date.")
        .cached_property("_FetchMotor__data_chunk_sql_query_limit", &data_chunk_sql_query_limit,
                         "'5' for skewness and kurtosis, else 'ALL'.")
        .method("_conditionally_save_thread_exception", &conditionally_save_thread_exception,
                py::arg("thread_exception"), "Records the error of a failed chunk statement.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The fetch engine: lookups, paced chunk fetch and chunk frames of one data request.";
    bind_load_time_names(m);
    define_sql_query(m);
    define_type_aliases(m);
    define_engine_classes(m);
    define_construction(m);
    define_enter_and_leave(m);
    define_side_by_side_lookups(m);
    define_lookup_statements(m);
    define_lookups(m);
    define_ticker_listing(m);
    define_chunk_fetch(m);
    define_chunk_frames(m);
    define_data_step(m);
}
