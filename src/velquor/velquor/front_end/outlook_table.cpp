// outlook_table: the point forecasts of several tickers on one issue day, as one table.
//
// It asks the public `get` for a book (looked up at each call as the module's `vq_get`, so that a
// caller's replacement is honoured) and hands back the book's bulk table, which an interactive
// session shows better than the book itself.
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/signed_function.hpp"

namespace {
namespace py = pybind11;

velquor::LateBound vq_get;

constexpr const char* kOutlookTableDoc = R"(outlook_table(*, target: str, metric: str, tickers: Union[str, Iterable[str], Iterable[Iterable[str]], NoneType] = None, issue_day: Union[str, datetime.date, NoneType] = None, forecasted_date: Union[str, datetime.date, NoneType] = None, short_position: bool = False, confidence_level: Optional[PositiveFloat] = None) -> pandas.core.frame.DataFrame

Thin wrapper around the core `velquor.velquor.front_end.get.get` function.

It returns a `pandas.core.frame.DataFrame` instead of an intermediate
`velquor.velquor.back_end.forecast_book.forecast_book.ForecastBook`, which gives a better experience
with interactive tools such as IPython.

The keyword argument `issue_day` is passed to `get` as both `first_issue_day` and
`last_issue_day`.

See Also
--------
velquor.velquor.front_end.get.get

Notes
-----
The returned table has an index of forecasted dates (`datetime.date` objects) in ascending order;
every forecasted date is strictly later than the issue day, and no non-trading day is among them.
Its first column, named "Time horizon in years", holds the time from the issue day to each
forecasted date in years. Then comes one column per ticker, named after the pattern
"{ticker} - Point forecast" with the ticker in upper case; each column is a one-dimensional array of
double-precision point forecasts.

Examples
--------
>>> import velquor as vq

Get data for the latest issue day, with the tickers given as a list:

>>> vq.outlook_table(target='NYSE', metric='VTS', tickers=['GS', 'IBM', 'ABC', 'GME'])

The same tickers given as one text:

>>> vq.outlook_table(target='NYSE', metric='VTS', tickers="GS, IBM; ABC,gme")

All tickers at once, by leaving `tickers` out (not very polite):

>>> vq.outlook_table(target='NYSE', metric='VTS')

The four tickers with the issue day '2021-01-14':

>>> vq.outlook_table(target='NYSE', metric='VTS', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  issue_day='2021-01-14')

The issue day given as a date, and only the forecasted date '2021-01-15':

>>> import datetime
>>> vq.outlook_table(target='NYSE', metric='VTS', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  issue_day=datetime.date(2021, 1, 14), forecasted_date='2021-01-15')

A metric of the risk plan:

>>> vq.outlook_table(target='NYSE', metric='VaR', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  confidence_level=99.5)

The same for an investor who holds a short position:

>>> vq.outlook_table(target='NYSE', metric='VaR', tickers=['GS', 'IBM', 'ABC', 'GME'],
...                  confidence_level=99.5, short_position=True)
)";

// The single issue day is both ends of the request; the bulk table then shows that day.
py::object outlook_table(py::object target, py::object metric, py::object tickers, py::object issue_day,
                         py::object forecasted_date, py::object short_position, py::object confidence_level) {
    py::dict request;
    request["target"] = target;
    request["metric"] = metric;
    request["tickers"] = tickers;
    request["first_issue_day"] = issue_day;
    request["last_issue_day"] = issue_day;
    request["forecasted_date"] = forecasted_date;
    request["short_position"] = short_position;
    request["confidence_level"] = confidence_level;
    py::object book = vq_get(**py::dict(request));
    return book.attr("bulk_point_forecasts_df")();
}

py::object signed_outlook_table(py::module_ m) {
    py::object optional = m.attr("Optional");
    py::handle str_type = velquor::type_handle(PyUnicode_Type);
    py::object optional_day = optional[m.attr("Union")[py::make_tuple(str_type, m.attr("date"))]];
    py::object none = py::none();
    py::cpp_function impl(&outlook_table, py::name("outlook_table"), py::arg("target"), py::arg("metric"),
                          py::arg("tickers"), py::arg("issue_day"), py::arg("forecasted_date"),
                          py::arg("short_position"), py::arg("confidence_level"));
    using P = velquor::Parameter;
    py::object signed_function = velquor::signed_function(
        impl, m.attr("__name__"), "outlook_table",
        {P{"target", "KEYWORD_ONLY", py::object(), py::reinterpret_borrow<py::object>(str_type)},
         P{"metric", "KEYWORD_ONLY", py::object(), py::reinterpret_borrow<py::object>(str_type)},
         P{"tickers", "KEYWORD_ONLY", none, m.attr("ExtendedTickers_type")},
         P{"issue_day", "KEYWORD_ONLY", none, optional_day},
         P{"forecasted_date", "KEYWORD_ONLY", none, optional_day},
         P{"short_position", "KEYWORD_ONLY", py::bool_(false), py::reinterpret_borrow<py::object>(velquor::type_handle(PyBool_Type))},
         P{"confidence_level", "KEYWORD_ONLY", none, optional[m.attr("PositiveFloat")]}},
        kOutlookTableDoc);
    signed_function.attr("__annotations__")["return"] = m.attr("pd").attr("DataFrame");
    return m.attr("ComponentRoot").attr("validate_arguments")(signed_function);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "outlook_table: the point forecasts of several tickers on one issue day, as one table.";
    const velquor::Import imports[] = {
        {"datetime", "date"},
        {"typing", "Optional"},
        {"typing", "Union"},
        {"pandas", nullptr, "pd"},
        {"pydantic", "PositiveFloat"},
        {"velquor.velquor._component_root", "ComponentRoot"},
        {"velquor.velquor.back_end.forecast_book.request_reader", "ExtendedTickers_type"},
        {"velquor.velquor.front_end.get", "get", "vq_get", &vq_get},
    };
    velquor::bind_imports(m, imports);
    m.attr("outlook_table") = signed_outlook_table(m);
}
