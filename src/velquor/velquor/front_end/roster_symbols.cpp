// roster_symbols: the tickers with forecasts for a target on an issue day.
//
// An exchange or asset class is one ticker-listing request through `_get`. The composite targets
// are listed as NASDAQ and NYSE at the same time on two threads, since the composite book needs
// tickers to be asked for. The listing always goes through the request cache, and the caller gets a
// list of its own: changing it never changes a cached book.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/signed_function.hpp"
#include "velquor/threads.hpp"

namespace {
namespace py = pybind11;

py::handle request_entry, strip_upper, remove_duplicates, thread_pool, this_module;

constexpr const char* kRosterSymbolsDoc = R"(roster_symbols(target: str, issue_day: Union[str, datetime.date, NoneType] = None) -> List[str]

List all available tickers for a given target.

Returns a sorted list of all available tickers for the (`target`, `issue_day`) pair.
`issue_day` defaults to None, which stands for the latest available issue day.

Examples
--------
>>> import velquor as vq

All tickers of the target 'NYSE':

>>> vq.roster_symbols('NYSE')

The same for the issue day '2021-01-14':

>>> vq.roster_symbols('NYSE', '2021-01-14')

Notes
-----
Added in version 1.2.
)";

bool is_composite(py::handle target) {
    py::object normalised = strip_upper(target);
    return normalised.equal(py::str("US")) || normalised.equal(py::str("USA"));
}

py::object roster_symbols(py::object target, py::object issue_day) {
    if (!is_composite(target))
        return py::reinterpret_borrow<py::module_>(this_module).attr("_roster_symbols")(target, issue_day);
    py::tuple listings = py::reinterpret_borrow<py::module_>(this_module).attr("_request_usa_tickers_concurrently")(issue_day);
    py::list both = velquor::owned(PySequence_Concat(listings[0].ptr(), listings[1].ptr()));
    py::list tickers = remove_duplicates(both);
    tickers.attr("sort")();
    return tickers;
}

// No listing thread outlives the call, whether the listings succeed or fail.
py::tuple request_usa_tickers_concurrently(py::object issue_day) {
    py::object pool = thread_pool(2);
    py::object listings;
    py::list requests;
    requests.append(py::make_tuple("NASDAQ", issue_day));
    requests.append(py::make_tuple("NYSE", issue_day));
    velquor::with_thread_pool(pool, [&](py::handle entered) {
        listings = entered.attr("starmap")(py::reinterpret_borrow<py::module_>(this_module).attr("_roster_symbols"),
                                           requests);
    });
    return py::make_tuple(listings[py::int_(0)], listings[py::int_(1)]);
}

py::object roster_symbols_of(py::object target, py::object issue_day) {
    velquor::exact_str(target, "target");
    py::object book = request_entry(py::arg("target") = target, py::arg("first_issue_day") = issue_day,
                                    py::arg("last_issue_day") = issue_day);
    py::object tickers = velquor::expect_exact_or_none(book.attr("tickers"), &PyList_Type);
    if (tickers.is_none()) return tickers;
    return velquor::owned(PySequence_List(tickers.ptr()));  // the cached book keeps its own list
}

py::object signed_roster_symbols(py::module_ m) {
    py::handle str_type = velquor::type_handle(PyUnicode_Type);
    py::object optional_day = m.attr("Optional")[m.attr("Union")[py::make_tuple(str_type, m.attr("date"))]];
    py::cpp_function impl(&roster_symbols, py::name("roster_symbols"), py::arg("target"), py::arg("issue_day"));
    using P = velquor::Parameter;
    py::object signed_function =
        velquor::signed_function(impl, m, "roster_symbols",
                                 {P{"target", "POSITIONAL_OR_KEYWORD", py::object(), py::reinterpret_borrow<py::object>(str_type)},
                                  P{"issue_day", "POSITIONAL_OR_KEYWORD", py::none(), optional_day}},
                                 kRosterSymbolsDoc, m.attr("List")[str_type]);
    py::object cached = m.attr("enforce_caching")(signed_function);
    return m.attr("ComponentRoot").attr("validate_arguments")(cached);
}

void define_functions(py::module_ m) {
    py::handle str_type = velquor::type_handle(PyUnicode_Type);
    py::object str_list = m.attr("List")[str_type];
    m.attr("TUPLE") = m.attr("Tuple")[py::make_tuple(str_list, str_list)];
    m.def("_request_usa_tickers_concurrently", &request_usa_tickers_concurrently, py::arg("issue_day"), py::pos_only(),
          "The NASDAQ and the NYSE listings, made at the same time on two threads.");
    m.def("_roster_symbols", &roster_symbols_of, py::arg("target"), py::arg("issue_day"), py::pos_only(),
          "One target's listing through the request entry, as a new list.");
    m.attr("roster_symbols") = signed_roster_symbols(m);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "roster_symbols: the tickers with forecasts for a target on an issue day.";
    this_module = m;
    const velquor::Import imports[] = {
        {"datetime", "date"},
        {"typing", "List"},
        {"typing", "Optional"},
        {"typing", "Tuple"},
        {"typing", "Union"},
        {"multiprocessing.dummy", "Pool", nullptr, &thread_pool},
        {"velquor.velquor._component_root", "ComponentRoot"},
        {"velquor.velquor.back_end.forecast_book.forecast_book", "ForecastBook"},
        {"velquor.velquor.back_end.forecast_book._utils.decorators", "enforce_caching"},
        {"velquor.velquor.back_end.forecast_book._utils.text_kit", "strip_upper", "", &strip_upper},
        {"velquor.velquor.back_end.forecast_book.request_reader._utils.sequence_parsers", "remove_duplicates", "",
         &remove_duplicates},
        {"velquor.velquor.back_end._get", "_get", "", &request_entry},
    };
    velquor::bind_imports(m, imports);
    define_functions(m);
}
