// _get: the one entry of data requests and of the service's lookup tables.
//
// Every call makes its own gateway. A request hands it unentered to the book, which connects only
// when its request misses the cache; a table is read inside the gateway's own block, so the
// connection is closed before the call returns.
//
// The function is a C function with keyword-only parameters: a positional argument or an unknown
// keyword gets Python's own TypeError, as for a function written in Python.
#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/cfunctions.hpp"
#include "velquor/context.hpp"
#include "velquor/guard.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {

py::handle store_gateway, forecast_book, forecast_book_america, strip_upper;

// The request keywords of `_get`, in the order of the book constructors' keyword set (after the
// gateway), then the table name.
constexpr const char* kKeywords[] = {
    "target", "metric", "tickers", "first_issue_day", "last_issue_day", "forecasted_date", "short_position",
    "confidence_level", "disregard_inference", "max_number_threads", "table_name"};
enum Position : std::size_t { kTarget = 0, kMetric = 1, kShortPosition = 6, kDisregardInference = 8, kTableName = 10 };

// The arguments of one call: what was given, else the parameter's default.
struct Arguments {
    py::object values[std::size(kKeywords)];

    Arguments(PyObject* args, PyObject* kwargs) {
        auto given = velquor::parse_arguments(args, kwargs, "|$OOOOOOOOOOO:_get", kKeywords);
        for (std::size_t i = 0; i < given.size(); ++i)
            values[i] = given[i] ? py::reinterpret_borrow<py::object>(given[i]) : py::none();
        if (!given[kShortPosition]) values[kShortPosition] = py::bool_(false);
        if (!given[kDisregardInference]) values[kDisregardInference] = py::bool_(true);
    }
};

py::object new_gateway() { return store_gateway(velquor::internal_access_key()); }

bool is_composite(py::handle target) {
    return PyUnicode_Check(target.ptr()) && (velquor::equals(target, "US") || velquor::equals(target, "USA"));
}

py::object book_of_request(py::kwargs kwargs) {
    py::object target = kwargs["target"];
    return (is_composite(target) ? forecast_book_america : forecast_book)(**kwargs);
}

py::object request_book(const Arguments& given) {
    py::dict keywords;
    keywords["StoreGateway_instance"] = new_gateway();
    keywords["target"] = strip_upper(given.values[kTarget]);
    for (std::size_t i = kMetric; i < kTableName; ++i) keywords[kKeywords[i]] = given.values[i];
    return book_of_request(py::kwargs(keywords));
}

py::object read_table(py::handle table_name) {
    if (table_name.is_none()) velquor::raise_assertion();
    py::object table;
    velquor::with_context(new_gateway(), [&](py::handle entered) {
        table = entered.attr("get_table"_name)(table_name, velquor::internal_access_key());
    });
    return table;
}

PyObject* get(PyObject*, PyObject* args, PyObject* kwargs) {
    return velquor::guarded([&] {
        const Arguments given(args, kwargs);
        velquor::exact_str_or_none(given.values[kTarget], "target");
        velquor::exact_str_or_none(given.values[kMetric], "metric");
        velquor::exact_str_or_none(given.values[kTableName], "table_name");
        py::object result = given.values[kTarget].is_none() ? read_table(given.values[kTableName]) : request_book(given);
        return result.release().ptr();
    });
}

PyObject* construct_forecast_book(PyObject*, PyObject* args, PyObject* kwargs) {
    return velquor::guarded([&] {
        if (PyTuple_GET_SIZE(args) != 0)
            velquor::raise_formatted(PyExc_TypeError, "__construct_forecast_book() takes 0 positional arguments but %zd were given",
                                     PyTuple_GET_SIZE(args));
        py::dict keywords = kwargs ? py::reinterpret_borrow<py::dict>(kwargs) : py::dict();
        return book_of_request(py::kwargs(keywords)).release().ptr();
    });
}

PyMethodDef functions[] = {
    {"_get", velquor::with_keywords(get), METH_VARARGS | METH_KEYWORDS,
     "_get(*, target=None, metric=None, tickers=None, first_issue_day=None, last_issue_day=None, "
     "forecasted_date=None, short_position=False, confidence_level=None, disregard_inference=True, "
     "max_number_threads=None, table_name=None)\n--\n\n"
     "A forecast book for the request (ForecastBookAmerica for 'US' and 'USA'), or, without a target, the "
     "lookup table `table_name`."},
    {"__construct_forecast_book", velquor::with_keywords(construct_forecast_book), METH_VARARGS | METH_KEYWORDS,
     "__construct_forecast_book(**kwargs)\n--\n\nThe book of the request keywords: the composite book for 'US' and "
     "'USA', else a ForecastBook."},
    {nullptr, nullptr, 0, nullptr},
};

void define_functions(py::module_ m) { velquor::add_functions(m, functions); }
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    using velquor::Import;
    const Import imports[] = {
        Import::kept("velquor.velquor.back_end._store_gateway", "StoreGateway", &store_gateway),
        Import::kept("velquor.velquor.back_end.forecast_book", "ForecastBook", &forecast_book),
        Import::kept("velquor.velquor.back_end.forecast_book", "ForecastBookAmerica", &forecast_book_america),
        Import::kept("velquor.velquor.back_end.forecast_book._utils.text_kit", "strip_upper", &strip_upper),
        Import::held("velquor.velquor.back_end.forecast_book.request_reader", "ExtendedTickers_type"),
    };
    velquor::bind_imports(m, imports);
    m.doc() = "_get: the request entry of forecast books and lookup tables.";
    define_functions(m);
}
