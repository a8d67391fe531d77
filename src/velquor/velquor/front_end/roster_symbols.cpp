// roster_symbols: the tickers with forecasts for a target on an issue day.
//
// An exchange or asset class is one ticker-listing request through `_get`. The composite targets
// are listed as NASDAQ and NYSE at the same time on two threads, since the composite book needs
// tickers to be asked for. The listing always goes through the request cache, and the caller gets a
// list of its own: changing it never changes a cached book.
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/signed_function.hpp"
#include "velquor/text.hpp"
#include "velquor/threads.hpp"

using namespace velquor::literals;

namespace {
using velquor::Import;

py::handle component_root, enforce_caching, request_entry, strip_upper, remove_duplicates, thread_pool;
// The module's own listing functions, looked up at each call, so that they can be replaced.
velquor::LateBound one_listing, usa_listings;

const Import imports[] = {
    Import::held("datetime", "date"),
    Import::held("typing", "List"),
    Import::held("typing", "Optional"),
    Import::held("typing", "Tuple"),
    Import::held("typing", "Union"),
    Import::kept_only("multiprocessing.dummy", "Pool", &thread_pool),
    Import::kept("velquor.velquor._component_root", "ComponentRoot", &component_root),
    Import::held("velquor.velquor.back_end.forecast_book.forecast_book", "ForecastBook"),
    Import::kept("velquor.velquor.back_end.forecast_book._utils.decorators", "enforce_caching", &enforce_caching),
    Import::kept("velquor.velquor.back_end.forecast_book._utils.text_kit", "strip_upper", &strip_upper),
    Import::kept("velquor.velquor.back_end.forecast_book.request_reader._utils.sequence_parsers", "remove_duplicates",
                 &remove_duplicates),
    Import::kept("velquor.velquor.back_end._get", "_get", &request_entry),
};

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
    if (!PyUnicode_Check(normalised.ptr())) return false;
    return velquor::equals(normalised, "US") || velquor::equals(normalised, "USA");
}

py::object roster_symbols(py::object target, py::object issue_day) {
    if (!is_composite(target)) return one_listing(target, issue_day);
    py::tuple listings = usa_listings(issue_day);
    py::list both = velquor::owned(PySequence_Concat(listings[0].ptr(), listings[1].ptr()));
    py::list tickers = remove_duplicates(both);
    tickers.attr("sort"_name)();
    return tickers;
}

// No listing thread outlives the call, whether the listings succeed or fail.
py::tuple request_usa_tickers_concurrently(py::object issue_day) {
    py::object listings;
    py::list requests;
    requests.append(py::make_tuple("NASDAQ", issue_day));
    requests.append(py::make_tuple("NYSE", issue_day));
    velquor::with_thread_pool(thread_pool(2), [&](py::handle entered) {
        listings = entered.attr("starmap"_name)(one_listing.get(), requests);
    });
    return py::make_tuple(listings[py::int_(0)], listings[py::int_(1)]);
}

py::object _roster_symbols(py::object target, py::object issue_day) {
    velquor::exact_str(target, "target");
    py::object book = request_entry(py::arg("target") = target, py::arg("first_issue_day") = issue_day,
                                    py::arg("last_issue_day") = issue_day);
    py::object tickers = velquor::expect_exact_or_none(book.attr("tickers"_name), &PyList_Type);
    if (tickers.is_none()) return tickers;
    return velquor::owned(PySequence_List(tickers.ptr()));  // the cached book keeps its own list
}

void define_listings(py::module_ m) {
    m.attr("TUPLE"_name) = velquor::annotation(m, "Tuple[List[str], List[str]]");
    m.def("_request_usa_tickers_concurrently", &request_usa_tickers_concurrently, py::arg("issue_day"), py::pos_only(),
          "The NASDAQ and the NYSE listings, made at the same time on two threads.");
    m.def("_roster_symbols", &_roster_symbols, py::arg("target"), py::arg("issue_day"), py::pos_only(),
          "One target's listing through the request entry, as a new list.");
    one_listing = velquor::LateBound(m, "_roster_symbols");
    usa_listings = velquor::LateBound(m, "_request_usa_tickers_concurrently");
}

void define_roster_symbols(py::module_ m) {
    py::cpp_function impl(&roster_symbols, py::name("roster_symbols"), py::arg("target"), py::arg("issue_day"));
    using P = velquor::Parameter;
    py::object signed_function = velquor::signed_function(
        impl, m, "roster_symbols",
        {P{"target", "POSITIONAL_OR_KEYWORD", py::object(), "str"},
         P{"issue_day", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[Union[str, date]]"}},
        kRosterSymbolsDoc, "List[str]");
    py::object cached = enforce_caching(signed_function);
    m.attr("roster_symbols"_name) = component_root.attr("validate_arguments"_name)(cached);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "roster_symbols: the tickers with forecasts for a target on an issue day.";
    define_listings(m);
    define_roster_symbols(m);
}
