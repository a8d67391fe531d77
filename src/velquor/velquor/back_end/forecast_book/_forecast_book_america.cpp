// ForecastBookAmerica: the composite US book, answered from NASDAQ first and NYSE second.
//
// NYSE is asked only for the tickers that NASDAQ has no data for. An exchange that has no data,
// no ticker or is outside the user's plan is absent rather than failed; only both absent fails.
//
// The composite book never writes into an exchange book's cached dictionary: the merge already
// works on a copy, and a lone exchange book is copied before its target becomes 'USA'. The cache
// entries therefore keep their exchange targets, and a repeated composite request can still merge
// new NYSE data into the NASDAQ entry.
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kBook = "ForecastBookAmerica";
constexpr const char* kNoTickers = "Argument `tickers` cannot be `None` if `target` is 'USA'.";

py::handle forecast_book, request_reader, custom_exception;

py::object book_dict(py::handle book) { return book.attr("__dict__"_name); }

// ---- Construction -------------------------------------------------------------------------------

void init(py::object self, py::args args, py::kwargs kwargs) {
    if (py::len(args) != 0)
        velquor::raise_formatted(PyExc_TypeError, "%s() takes 0 positional arguments but %zd were given", kBook,
                                 py::len(args));
    self.attr("custom_exc"_name) = py::none();
    py::object adopted = self.attr("construct_usa_forecast_book"_name)(**kwargs);
    self.attr("__dict__"_name) = book_dict(adopted);
}

py::object construct_usa_forecast_book(py::object self, py::kwargs kwargs) {
    py::dict request = velquor::owned(PyDict_Copy(kwargs.ptr()));
    request.attr("pop"_name)("target");
    py::object tickers = request.attr("__getitem__"_name)("tickers");
    request["tickers"] = py::type::of(self).attr("_parse_tickers"_name)(tickers);
    py::object nasdaq_book = self.attr("_construct_nasdaq_forecast_book"_name)(**request);
    py::object nyse_book = self.attr("_construct_nyse_forecast_book"_name)(nasdaq_book, **request);
    return self.attr("_construct_usa_forecast_book"_name)(nasdaq_book, nyse_book);
}

py::object parse_tickers(py::object, py::object tickers) {
    if (tickers.is_none()) velquor::raise_error(PyExc_TypeError, kNoTickers);
    return request_reader.attr("effectively_parse_tickers"_name)(tickers);
}

py::object construct_nasdaq_forecast_book(py::object self, py::kwargs kwargs) {
    return self.attr("_ForecastBookAmerica__construct_forecast_book"_name)(py::arg("target") = "NASDAQ", **kwargs);
}

// The tickers without NASDAQ data, in the NASDAQ book's order, so that the same composite request
// always makes the same NYSE request (and meets its cache entry).
py::list tickers_without_data(py::handle nasdaq_book) {
    py::set active(nasdaq_book.attr("active_tickers"_name));
    py::list missing;
    for (py::handle ticker : py::iter(nasdaq_book.attr("tickers"_name)))
        if (!active.contains(ticker)) missing.append(ticker);
    return missing;
}

py::object construct_nyse_forecast_book(py::object self, py::object nasdaq_book, py::kwargs kwargs) {
    py::dict request = velquor::owned(PyDict_Copy(kwargs.ptr()));
    if (!nasdaq_book.is_none()) request["tickers"] = tickers_without_data(nasdaq_book);
    return self.attr("_ForecastBookAmerica__construct_forecast_book"_name)(py::arg("target") = "NYSE", **request);
}

py::object construct_forecast_book(py::object self, py::kwargs kwargs) {
    py::dict request = velquor::owned(PyDict_Copy(kwargs.ptr()));
    if (!request.contains("target"))
        velquor::raise_formatted(PyExc_TypeError, "%s() missing required keyword-only argument: 'target'",
                                 "_ForecastBookAmerica__construct_forecast_book");
    py::str target = velquor::exact_str(request["target"], "target");
    request["target"] = py::str("_") + target;
    try {
        return forecast_book(**request);
    } catch (py::error_already_set& e) {
        if (!e.matches(custom_exception)) throw;
        self.attr("custom_exc"_name) = e.value();
        return py::none();
    }
}

// The book to adopt gets a dictionary and a ticker list of its own before its target changes: the
// cached exchange entry keeps its target, and its ticker list, which is part of its cache key, is
// never handed out.
void take_own_dictionary(py::handle book) {
    py::dict own = velquor::owned(PyDict_Copy(book_dict(book).ptr()));
    own["tickers"] = velquor::owned(PySequence_List(py::object(book.attr("tickers"_name)).ptr()));
    book.attr("__dict__"_name) = own;
}

// Both exchanges absent: the error caught last (NYSE's) is raised as it was caught.
[[noreturn]] void raise_custom_exc(py::handle self) {
    py::object error = self.attr("custom_exc"_name);
    if (!PyExceptionInstance_Check(error.ptr())) velquor::raise_expected("an exception", error);
    velquor::raise(error);
}

py::object _construct_usa_forecast_book(py::object self, py::object nasdaq_book, py::object nyse_book) {
    if (nasdaq_book.is_none() && nyse_book.is_none()) raise_custom_exc(self);
    py::object adopted;
    if (nyse_book.is_none()) adopted = nasdaq_book;
    else if (nasdaq_book.is_none()) adopted = nyse_book;
    else adopted = nasdaq_book.attr("__add__"_name)(nyse_book);
    take_own_dictionary(adopted);
    adopted.attr("target"_name) = "USA";
    return adopted;
}

// ---- The class -----------------------------------------------------------------------------------

void define_custom_exception(py::module_ m) {
    py::tuple classes = py::make_tuple(m.attr("AbsentSymbolsFault"_name), m.attr("AbsentValuesFault"_name), m.attr("NoPlanFault"_name));
    custom_exception = velquor::keep(classes);
    m.attr("CustomException"_name) = classes;
    m.attr("CustomException_TYPE"_name) = velquor::annotation(m, "Union[CustomException]");
}

void define_forecast_book_america(py::module_ m) {
    py::dict ns;
    ns["__doc__"] = "The forecast book of the composite US target: NASDAQ's data, completed by NYSE's.";
    ns["__annotations__"] = velquor::annotations(m, {{"custom_exc", "Optional[CustomException_TYPE]"}});
    velquor::ClassBuilder(m, kBook, py::make_tuple(forecast_book), ns)
        .method("__init__", &init, "Builds the composite book from keyword arguments only.")
        .method("construct_usa_forecast_book", &construct_usa_forecast_book,
                "Builds both exchange books and returns the book the composite book adopts.")
        .classmethod("_parse_tickers", &parse_tickers, py::arg("cls"), py::arg("tickers"),
                     "The requested tickers, normalised; None is refused.")
        .method("_construct_nasdaq_forecast_book", &construct_nasdaq_forecast_book,
                "The NASDAQ book of every requested ticker, or None when NASDAQ is absent.")
        .method("_construct_nyse_forecast_book", &construct_nyse_forecast_book, py::arg("nasdaq_forecast_book"),
                "The NYSE book of the tickers without NASDAQ data, or None when NYSE is absent.")
        .method("_ForecastBookAmerica__construct_forecast_book", &construct_forecast_book,
                "One exchange's book, or None when the exchange is absent (the error is kept in `custom_exc`).")
        .method("_construct_usa_forecast_book", &_construct_usa_forecast_book, py::arg("nasdaq_forecast_book"),
                py::arg("nyse_forecast_book"), "The merged book with the target 'USA'; both absent raise the NYSE error.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    using velquor::Import;
    const Import imports[] = {
        Import::held("typing", "Optional"),
        Import::held("typing", "Union"),
        Import::kept("velquor.velquor.back_end.forecast_book.forecast_book", "ForecastBook", &forecast_book),
        Import::kept("velquor.velquor.back_end.forecast_book.request_reader", "RequestReader", &request_reader),
        Import::held("velquor.velquor.back_end.forecast_book.request_reader", "ExtendedTickers_type"),
        Import::held("velquor.velquor.back_end.forecast_book.request_reader.exceptions", "AbsentSymbolsFault"),
        Import::held("velquor.velquor.back_end.forecast_book.fetch_motor.exceptions", "AbsentValuesFault"),
        Import::held("velquor.velquor.back_end.exceptions", "NoPlanFault"),
    };
    velquor::bind_imports(m, imports);
    m.doc() = "ForecastBookAmerica: the composite US target, merged from the NASDAQ and NYSE books.";
    define_custom_exception(m);
    define_forecast_book_america(m);
}
