// outlook_table: the point forecasts of several tickers on one issue day, as one table.
//
// It asks the public `get` for a book (looked up at each call as the module's `vq_get`, so that a
// caller's replacement is honoured) and hands back the book's bulk table, which an interactive
// session shows better than the book itself.
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/raising.hpp"
#include "velquor/signed_function.hpp"

using namespace velquor::literals;

namespace {
using velquor::Import;

py::handle annotated, plain_validator, component_root;
velquor::LateBound vq_get;

const Import imports[] = {
    Import::held("datetime", "date"),
    Import::kept("typing", "Annotated", &annotated),
    Import::held("typing", "Optional"),
    Import::held("typing", "Union"),
    Import::module_object("pandas", "pd"),
    Import::kept("pydantic", "PlainValidator", &plain_validator),
    Import::held("pydantic", "PositiveFloat"),
    Import::kept("velquor.velquor._component_root", "ComponentRoot", &component_root),
    Import::held("velquor.velquor.back_end.forecast_book.request_reader", "ExtendedTickers_type"),
    Import::late("velquor.velquor.front_end.get", "get", &vq_get, "vq_get"),
};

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

// ---- Tickers in the declared forms --------------------------------------------------------------
//
// Left to the declared type, the argument validator checks an iterable lazily, item by item while the
// request reader flattens it, and takes any iterable for an iterable of texts: a worksheet's rows would
// fail deep inside the request, and a list of numbers only after a gateway was made. The tickers are
// therefore read whole, before the body runs, and handed on as a list of texts and rows of texts,
// whatever iterable came in (a generator, read once, included).

[[noreturn]] void refuse_tickers() {
    velquor::raise_error(PyExc_ValueError,
                         "`tickers` must be a text, an iterable of texts or an iterable of iterables of texts");
}

// A text of the text type itself, as the request reader requires.
py::str text_of(py::handle text) { return velquor::owned(PyUnicode_FromObject(text.ptr())); }

// The items of an iterable that is not itself a text, read once (a generator is used up here). Its
// iterator is asked for once only: an iterable may hand out its items to the first iterator alone.
py::list items_of(py::handle iterable) {
    if (PyUnicode_Check(iterable.ptr())) refuse_tickers();
    PyObject* iterator = PyObject_GetIter(iterable.ptr());
    if (iterator == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) velquor::raise_pending();
        PyErr_Clear();
        refuse_tickers();
    }
    return velquor::owned(PySequence_List(velquor::owned(iterator).ptr()));
}

py::list row_of_texts(py::handle row) {
    py::list texts = items_of(row);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts.ptr()); ++i) {
        py::handle cell = PyList_GET_ITEM(texts.ptr(), i);
        if (!PyUnicode_Check(cell.ptr())) refuse_tickers();
        texts[i] = text_of(cell);
    }
    return texts;
}

// None, a text, or a list whose items are texts or rows of texts.
py::object tickers_in_declared_form(py::object tickers) {
    if (tickers.is_none()) return tickers;
    if (PyUnicode_Check(tickers.ptr())) return text_of(tickers);
    py::list items = items_of(tickers);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        py::handle item = PyList_GET_ITEM(items.ptr(), i);
        items[i] = PyUnicode_Check(item.ptr()) ? py::object(text_of(item)) : py::object(row_of_texts(item));
    }
    return items;
}

// The declared type carrying the reading above, for the validator, which reads `__annotations__`; the
// signature, the help text and the type hints show the declared type alone.
py::object validated_tickers_annotation(py::module_ m) {
    py::cpp_function reader(&tickers_in_declared_form, py::name("tickers_in_declared_form"), py::arg("tickers"));
    return annotated[py::make_tuple(m.attr("ExtendedTickers_type"_name), plain_validator(reader))];
}

// ---- The function -------------------------------------------------------------------------------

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
    return book.attr("bulk_point_forecasts_df"_name)();
}

void define_outlook_table(py::module_ m) {
    py::object none = py::none();
    py::cpp_function impl(&outlook_table, py::name("outlook_table"), py::arg("target"), py::arg("metric"),
                          py::arg("tickers"), py::arg("issue_day"), py::arg("forecasted_date"),
                          py::arg("short_position"), py::arg("confidence_level"));
    using P = velquor::Parameter;
    py::object signed_function = velquor::signed_function(
        impl, m, "outlook_table",
        {P{"target", "KEYWORD_ONLY", py::object(), "str"},
         P{"metric", "KEYWORD_ONLY", py::object(), "str"},
         P{"tickers", "KEYWORD_ONLY", none, "ExtendedTickers_type"},
         P{"issue_day", "KEYWORD_ONLY", none, "Optional[Union[str, date]]"},
         P{"forecasted_date", "KEYWORD_ONLY", none, "Optional[Union[str, date]]"},
         P{"short_position", "KEYWORD_ONLY", py::bool_(false), "bool"},
         P{"confidence_level", "KEYWORD_ONLY", none, "Optional[PositiveFloat]"}},
        kOutlookTableDoc, "pd.DataFrame");
    signed_function.attr("__annotations__"_name)["tickers"] = validated_tickers_annotation(m);
    m.attr("outlook_table"_name) = component_root.attr("validate_arguments"_name)(signed_function);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "outlook_table: the point forecasts of several tickers on one issue day, as one table.";
    define_outlook_table(m);
}
