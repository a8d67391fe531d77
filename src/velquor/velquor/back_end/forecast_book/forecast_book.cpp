// ForecastBook: the result of one data request and every view of it.
//
// A book runs its request through the module-wide request cache: on a miss the cached function
// enters the store gateway, runs the fetch engine inside it and copies the engine's results onto
// the book, whose attribute dictionary then becomes the cached value; on a hit the book simply
// adopts the dictionary of the earlier book. Books of one request therefore share one dictionary.
//
// Two rules keep the cache honest. A cached dictionary is never changed after it was stored: the
// merge of two books first gives the left book a dictionary of its own. And a result with failed
// chunks is handed to the caller but not stored, so that the next identical request asks again.
//
// The views never change a chunk frame: they copy before they change anything. Nor do they hand
// out anything the cache holds: every table has an index and columns of its own, and the tickers
// are read as a list of the caller's own.
#include "velquor/access_key.hpp"
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/context.hpp"
#include "velquor/files.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/signed_function.hpp"
#include "velquor/text.hpp"

#include <string>

using namespace velquor::literals;

namespace {
using velquor::truth;

constexpr const char* kModule = "velquor.velquor.back_end.forecast_book.forecast_book";
constexpr const char* kBook = "ForecastBook";

// The free physical memory below which the request cache is emptied before a request.
constexpr long long kLowMemoryBytes = 500'000'000;

constexpr const char* kIgnoredModelMessage =
    "\n                Statistical inference was disregarded."
    "\n                Please call the `get` function with the boolean"
    "\n                argument `disregard_inference` set to `False`.\n            ";

constexpr const char* kXlwingsOnLinux = "`xlwings` module is not supported on Linux.";

// ---- Names bound when the module loads ------------------------------------------------------------

py::handle api_config, request_reader, fetch_motor, aging_memo_class, mitigate_thread_switching_overhead;
py::handle ignore_warnings, component_root, to_str, ignored_model_fault, animation_error;
py::handle psutil_module, time_sleep, os_module, sys_module, builtins_module, import_module;
py::handle pd_dataframe, excel_writer, np_full, np_nan, np_column_stack;
velquor::LateBound effectively_animate;  // replaceable, as the module's own name
velquor::FirstUse norm;   // the statistics library loads with the first confidence band

// Taken from the names above when the class is made.
py::handle validate_arguments, builtins_dict;

// Holds a result that must reach the caller without being stored by the cache: the cache stores
// nothing for a call that raises.
py::handle unstored_result;
py::handle aging_memo;
py::handle this_module;

// Looks the memoized function up on the module at each call instead of holding it. A later
// rebinding of `_effectively_request_data` on the module therefore changes what the next request
// runs.
py::object cached_request_function() {
    return py::reinterpret_borrow<py::module_>(this_module).attr("_effectively_request_data"_name);
}

// The instance dictionary itself, not a copy: writing into it changes every book that shares it.
py::object book_dict(py::handle book) { return book.attr("__dict__"_name); }

// Reads straight from the instance dictionary and so bypasses class properties. The `tickers`
// property getter relies on this: reading `self.tickers` here would call the getter again and
// never end. A missing name raises AttributeError in the same form as ordinary attribute access.
py::object stored_attribute(py::handle book, const char* name) {
    py::dict attributes = book_dict(book);
    if (!attributes.contains(name))
        velquor::raise_formatted(PyExc_AttributeError, "'%.100s' object has no attribute '%s'", Py_TYPE(book.ptr())->tp_name,
                                 name);
    // The stored object itself is returned; callers that hand it out copy it first, as the
    // `tickers` getter does.
    return attributes[name];
}

// A new plain list of the items (pybind11's list conversion would hand back a list itself).
py::list list_copy(py::handle items) { return velquor::owned(PySequence_List(items.ptr())); }

// `_data` maps ticker to a map of issue day to chunk frame, or to None for a chunk without data.
// An unknown ticker or day raises as the map's own indexing does.
py::object chunk_of(py::handle self, py::handle ticker, py::handle issue_day) {
    return py::object(py::object(self.attr("_data"_name))[ticker])[issue_day];
}

// A frame's size is rows times columns, so a frame with column labels but no rows also counts as
// empty here.
bool has_cells(py::handle frame) { return py::object(frame.attr("size"_name)) > py::int_(0); }

// Every view sends values through `_value_restorer` with the internal access key before showing
// them. Point forecasts and both band edges all pass through this one call.
py::object restore(py::handle self, py::handle values) {
    return self.attr("_value_restorer"_name)(values, py::arg("access_key") = velquor::internal_access_key());
}

// ---- The class ------------------------------------------------------------------------------------

void define_type_aliases(py::module_ m) { m.attr("DICT"_name) = velquor::annotation(m, "Dict[str, npt.NDArray[np.float64]]"); }

// The class and its declared fields; each section below adds its own members.
void define_forecast_book(py::module_ m) {
    // Bound here, before any view is built, because every `view()` call in the later sections
    // wraps its function with it. This is why `define_forecast_book` must run before those
    // sections.
    validate_arguments = velquor::keep(component_root.attr("validate_arguments"_name));
    py::dict ns;
    ns["__doc__"] = "The data of one request and its views: tables, confidence bands, workbook and animation.";
    // Declared fields only. The values are set on each book by the request function, or adopted
    // from a cached dictionary.
    ns["__annotations__"] = velquor::annotations(m, {
        {"target", "str"},
        {"short_position", "bool"},
        {"confidence_level", "Optional[PositiveFloat]"},
        {"disregard_inference", "bool"},
    });
    // Two class constants: 95.0 is the band level in percentage points, and 200 is the default
    // animation interval that `animate` reads when `interval` is None.
    velquor::class_constants(m,
                             {{"DEFAULT_INFERENCE_CONFIDENCE_LEVEL", "ClassVar", "PositiveFloat", py::float_(95.0)},
                              {"DEFAULT_ANIMATION_INTERVAL", "ClassVar", "PositiveInt", py::int_(200)}},
                             ns);
    // The new class derives from `ForecastBookCore`. That base must already be on the module,
    // which `bind_imports` arranges before this runs.
    velquor::ClassBuilder(m, kBook, py::make_tuple(m.attr("ForecastBookCore"_name)), ns);
}

// Fetches the class made by `define_forecast_book`, so each later section adds its members to that
// same class object.
velquor::ClassBuilder forecast_book_class(py::module_ m) { return velquor::ClassBuilder::adopt(m, m.attr(kBook)); }

// A public view: the C++ body behind a Python signature, validated (and quieted) as the view asks.
template <typename F, typename... Names>
py::object view(py::module_ m, const char* qualname, F&& body, std::initializer_list<velquor::Parameter> parameters,
                const char* doc, bool quiet, Names... names) {
    // The parameter names given here must match the Python signature's names, because the signed
    // wrapper forwards its arguments to this function by those names.
    py::cpp_function impl(std::forward<F>(body), py::name(qualname), py::arg(names)...);
    // Builds the Python-visible function with the listed parameters, their kinds, defaults and
    // annotations, and the doc text. The argument validator inspects this signature.
    py::object signed_view = velquor::signed_function(impl, m, qualname, parameters, doc);
    // The warning filter sits inside the validator. Validation therefore runs first, and warnings
    // are silenced only while the body runs.
    if (quiet) signed_view = ignore_warnings(signed_view);
    return validate_arguments(signed_view);
}

using P = velquor::Parameter;

// ---- Request and cache -----------------------------------------------------------------------------

// Runs one request on a cache miss: the gateway's block holds the engine's block, and both are
// left, in reverse order, also when the fetch fails.
py::object effectively_request_data(py::args args) {
    // Exactly fifteen positional values are accepted: the book, the store gateway,
    // `short_position`, `confidence_level` and `disregard_inference`, followed by the reader's ten
    // parsed arguments. `init` supplies five plus its parsed tuple, so a reader whose tuple does
    // not hold ten items ends here with a TypeError.
    if (py::len(args) != 15)
        velquor::raise_formatted(PyExc_TypeError, "_effectively_request_data() takes 15 positional arguments (%zd given)",
                                 static_cast<Py_ssize_t>(py::len(args)));
    py::object book = args[0];
    py::object gateway = args[1];
    // Positions 5 to 14 are exactly what the fetch engine is built from, right after the entered
    // gateway.
    py::tuple parsed_args = args[py::slice(5, 15, 1)];
    // Set inside the inner block and read after both blocks have been left.
    bool failed_chunks = false;
    velquor::with_context(gateway, [&](py::handle entered) {
        py::object engine = fetch_motor(entered, *parsed_args);
        velquor::with_context(engine, [&](py::handle fetched) {
            // Copied while the engine's block is still open, since the results are read from the
            // entered engine.
            book.attr("target"_name) = fetched.attr("target"_name);
            book.attr("metric"_name) = fetched.attr("metric"_name);
            // The engine's tickers are the request's own sequence, which is part of the cache key.
            book.attr("tickers"_name) = list_copy(fetched.attr("tickers"_name));
            // Issue days are taken as the engine gives them; later `__add__` replaces this list on
            // the merged book only.
            book.attr("issue_days"_name) = fetched.attr("issue_days"_name);
            book.attr("_metric_is_mapped_to_real_line"_name) = fetched.attr("metric_is_mapped_to_real_line"_name);
            book.attr("_data"_name) = fetched.attr("data"_name);
            // The engine marks failed chunks by carrying a `thread_exception` attribute. Only its
            // presence is tested, never its value.
            failed_chunks = py::hasattr(fetched, "thread_exception");
        });
    });
    // These three request arguments are not fetch results. They are set after both blocks close,
    // so they are stored even though they play no part in the fetch.
    book.attr("short_position"_name) = args[2];
    book.attr("confidence_level"_name) = args[3];
    book.attr("disregard_inference"_name) = args[4];
    // The dictionary travels as the first argument of the signal exception. `init` catches exactly
    // this type and adopts the dictionary, so the caller still receives data while the cache keeps
    // nothing.
    if (failed_chunks) velquor::raise(unstored_result(book_dict(book)));
    // On a miss, this dictionary is the cache's stored value; every later hit for the same key
    // returns this same object.
    return book_dict(book);
}

// Slot order is the index order that `init` reads: 0 is the gateway, 1 to 10 go to the request
// reader, and 7, 8 and 9 also go to the request function directly.
constexpr const char* kConstructorKeywords[] = {
    "StoreGateway_instance", "target", "metric", "tickers", "first_issue_day", "last_issue_day",
    "forecasted_date", "short_position", "confidence_level", "disregard_inference", "max_number_threads"};

void init(py::object self, py::args args, py::kwargs kwargs) {
    // `|$` makes every slot optional and keyword-only, and eleven `O` codes match the eleven
    // keywords. Positional arguments are therefore rejected by the parser.
    auto given = velquor::parse_arguments(args.ptr(), kwargs.ptr(), "|$OOOOOOOOOOO:ForecastBook", kConstructorKeywords);
    // Each parsed slot goes through `required_keyword` together with its keyword name, in keyword
    // order.
    for (std::size_t i = 0; i < given.size(); ++i) velquor::required_keyword(given[i], kBook, kConstructorKeywords[i]);
    auto arg = [&](std::size_t i) { return py::reinterpret_borrow<py::object>(given[i]); };
    // `target` must be an exact str and `metric` an exact str or None, before the reader sees
    // them.
    velquor::exact_str(arg(1), "target");
    velquor::exact_str_or_none(arg(2), "metric");
    // The reader receives every slot except the gateway. Its `parsed_args` decide what the engine
    // fetches and which parsed values follow the five leading arguments.
    py::object reader = request_reader(arg(1), arg(2), arg(3), arg(4), arg(5), arg(6), arg(7), arg(8), arg(9), arg(10));
    // Reading this property applies the cache-clearing rule before the request runs, so a cleared
    // cache turns this request into a miss.
    py::object request_data = self.attr("_request_data"_name);
    // Turned into a real tuple so that it can be unpacked into the call below, whatever sequence
    // type the reader holds.
    py::tuple parsed_args = velquor::owned(PySequence_Tuple(py::object(reader.attr("parsed_args"_name)).ptr()));
    py::object shared;
    try {
        // The call is book, gateway, `short_position`, `confidence_level`, `disregard_inference`,
        // then the parsed arguments, matching the fifteen positions that
        // `_effectively_request_data` unpacks.
        shared = request_data(self, arg(0), arg(7), arg(8), arg(9), *parsed_args);
    } catch (py::error_already_set& e) {
        // Only the unstored-result signal is turned into a result. Any other failure, including
        // errors from the fetch itself, reaches the caller unchanged.
        if (!e.matches(unstored_result)) throw;
        // The failed-chunk dictionary belongs to this book alone, because the cache stored nothing
        // for it.
        shared = py::tuple(e.value().attr("args"_name))[0];
    }
    // On a miss the request filled this very book, so the assignment installs the dictionary the
    // cache now holds. On a hit the book adopts an earlier book's dictionary and shares it from
    // then on.
    self.attr("__dict__"_name) = shared;
}

// The cache is emptied when caching is switched off or when free physical memory is below the
// threshold. For example, 400,000,000 available bytes is below 500,000,000, so the cache is
// cleared, with no wait, before the request looks it up.
py::object request_data(py::object self) {
    const bool caching_allowed = truth(api_config.attr("allow_caching"_name));
    py::object available = psutil_module.attr("virtual_memory"_name)().attr("available"_name);
    if (!caching_allowed || available < py::int_(kLowMemoryBytes))
        py::type::of(self).attr("_clear_cache"_name)(py::arg("sleep_duration") = 0.0);
    return cached_request_function();
}

// The wait is skipped for zero or negative durations; `_request_data` passes 0.0, so its clearing
// never sleeps.
void clear_cache(py::object, py::object sleep_duration) {
    if (sleep_duration > py::float_(0.0)) time_sleep(sleep_duration);
    aging_memo.attr("clear"_name)();
}

// Every book of one request shares the stored list, and so does the cache entry: a caller who
// appends to what it read must change neither.
py::list tickers(py::object self) { return list_copy(stored_attribute(self, "tickers")); }

// Writes into the instance dictionary, which may be the shared one. `__add__` calls
// `take_own_dictionary` before it assigns tickers, so its write stays on its own book.
void set_tickers(py::object self, py::object tickers) { book_dict(self)["tickers"] = tickers; }

void define_request_cache(py::module_ m) {
    this_module = m;
    // At most 128 entries are held. `start_index` is handed to the memo class as it stands.
    aging_memo = velquor::keep(aging_memo_class(py::arg("maxsize") = 128, py::arg("start_index") = 2));
    m.attr("aging_memo"_name) = aging_memo;
    // A raw `py::args` function, so the argument count is checked by hand in its body.
    py::cpp_function request(&effectively_request_data, py::name("_effectively_request_data"), py::scope(m),
                             "Runs a request through the gateway and the fetch engine; the book's dictionary.");
    // The module attribute holds the memoized wrapper rather than the plain function;
    // `cached_request_function` reads it from here.
    m.attr("_effectively_request_data"_name) = aging_memo(request);
    // With a null base this is a direct subclass of Exception. It is only a carrier for a result
    // the cache must not store.
    unstored_result = velquor::keep(velquor::owned(PyErr_NewException(
        "velquor.velquor.back_end.forecast_book.forecast_book._UnstoredResult", nullptr, nullptr)));
    // Published on the module under its own name, as the exception's qualified name states.
    m.attr("_UnstoredResult"_name) = unstored_result;
}

void define_request(py::module_ m) {
    // `__init__` is added first so that it can be wrapped below before the remaining members are
    // added.
    velquor::ClassBuilder builder = forecast_book_class(m);
    builder.method("__init__", &init, "Runs the request through the request cache and adopts its result.")
        .property("tickers", &tickers, &set_tickers, "The book's tickers, as a list of the caller's own.");
    // The whole construction, the fetch included, runs under the configured switch interval.
    py::object cls = builder.get();
    // `mitigate_thread_switching_overhead()` returns a decorator. It wraps the bound `__init__`,
    // so the fetch runs inside whatever that decorator sets up.
    py::object constructor = mitigate_thread_switching_overhead()(cls.attr("__init__"_name));
    // The wrapper gets the method's names back, so it reports itself as `ForecastBook.__init__`
    // whatever names the decorator left on it.
    constructor.attr("__name__"_name) = "__init__";
    constructor.attr("__qualname__"_name) = "ForecastBook.__init__";
    cls.attr("__init__"_name) = constructor;
    // `_clear_cache` waits 1.0 second by default when called with no argument; the request path
    // passes 0.0 explicitly.
    builder.property("_request_data", &request_data, "The cached request function, after the cache-clearing rule.")
        .classmethod("_clear_cache", &clear_cache, py::arg("cls"), py::arg("sleep_duration") = 1.0,
                     "Waits `sleep_duration` seconds (none when 0 or less), then empties the request cache.");
}

// ---- Merging ----------------------------------------------------------------------------------------

bool is_exchange(py::handle target) {
    // Only an exact text match with one of the two exchange names counts. A non-str target never
    // counts.
    return PyUnicode_Check(target.ptr()) && (velquor::equals(target, "NASDAQ") || velquor::equals(target, "NYSE"));
}

void validate_targets_before_performing_addition(py::object self, py::object other) {
    // When the assertion mode that `assertions_enabled` reports is off, any two books may be
    // added.
    if (!velquor::assertions_enabled()) return;
    // Raises AssertionError unless both targets are exchange names.
    if (!is_exchange(self.attr("target"_name)) || !is_exchange(other.attr("target"_name))) velquor::raise_assertion();
}

// The left book leaves the dictionary it shares with the cache and with the other books of its
// request: a new dictionary, ticker list and data map; the chunk frames stay shared.
void take_own_dictionary(py::object self) {
    // A shallow copy: the values of the new dictionary are the same objects as those in the shared
    // one, until the two lines below replace tickers and data.
    py::dict own = velquor::owned(PyDict_Copy(book_dict(self).ptr()));
    // Reading through the `tickers` property yields a fresh list, so appends made in `__add__`
    // never reach the cached list.
    own["tickers"] = self.attr("tickers"_name);  // read as a list of its own
    py::object data = self.attr("_data"_name);
    // Only the outer map is copied. Each ticker's inner map of days to chunks is still shared, so
    // `merge_issue_days` puts new inner maps in place rather than changing the old ones.
    if (!data.is_none()) own["_data"] = velquor::owned(PyDict_Copy(data.ptr()));
    // From here the book is detached from its request's cache entry and from its sibling books.
    self.attr("__dict__"_name) = own;
}

// Two exchanges need not publish on the same days (a holiday on one, or a latest issue day that
// reaches one first). The merged book holds every issue day of either, and a pair whose exchange
// has no such issue day is held as a chunk without data, as a failed chunk is: every view then
// shows it as missing. A ticker's chunks that lack a day get a new inner map, since the cache
// entry holds the old one; the chunks of a ticker that has every day stay as they are.
void merge_issue_days(py::object self, py::object other) {
    // The days of both books are gathered in a set, so a day that both books hold appears once.
    py::set all_days;
    for (py::handle day : py::iter(self.attr("issue_days"_name))) all_days.add(day);
    for (py::handle day : py::iter(other.attr("issue_days"_name))) all_days.add(day);
    // The union is sorted, so its days must be mutually comparable. For example, days [d1, d2] and
    // [d1, d3] become [d1, d2, d3].
    py::list issue_days = list_copy(all_days);
    issue_days.attr("sort"_name)();
    self.attr("issue_days"_name) = issue_days;
    py::dict data = self.attr("_data"_name);
    // Iterates over a list of the keys taken beforehand, while entries of the map are replaced.
    for (py::handle ticker : list_copy(data)) {
        py::dict chunks = data[ticker];
        if (py::len(chunks) == py::len(issue_days)) continue;  // its days are some of these, so all of them
        py::dict complete;
        // Following the example, a ticker whose chunks are {d1, d2} gets {d1: frame, d2: frame,
        // d3: None}. The None makes `point_forecasts_df` return an empty table for d3, and
        // `_bulk_point_forecasts_df` skips it.
        for (py::handle day : issue_days)
            complete[day] = chunks.contains(day) ? py::object(chunks[day]) : py::object(py::none());
        data[ticker] = complete;
    }
}

// Addition mutates and returns the left book: `a + b` changes `a`, while `b` is only read.
py::object add(py::object self, py::object other) {
    // Called through the instance, so the check can be replaced on the class.
    self.attr("_validate_targets_before_performing_addition"_name)(other);
    take_own_dictionary(self);
    py::object data = self.attr("_data"_name);
    py::object other_data = other.attr("_data"_name);
    // Chunks and issue days are merged only when both books hold data. `update` lets the right
    // book's inner map win for a ticker present in both.
    if (!data.is_none() && !other_data.is_none()) {
        data.attr("update"_name)(other_data);
        merge_issue_days(self, other);
    }
    py::list tickers = self.attr("tickers"_name);
    // Tickers of the right book that the left book already holds are not appended again. New ones
    // are appended in the right book's order.
    py::list before = list_copy(tickers);
    for (py::handle ticker : py::iter(other.attr("tickers"_name)))
        if (!before.contains(ticker)) tickers.append(ticker);
    // Stored through the setter into the book's own dictionary.
    self.attr("tickers"_name) = tickers;
    // Sorting happens when the configuration allows it, or whenever there is no data map to keep
    // in step.
    if (truth(api_config.attr("allow_tickers_sorting"_name)) || data.is_none()) self.attr("_sort"_name)();
    return self;
}

// Tickers are sorted, and the data map is rebuilt in the same order. Every ticker must be a key of
// the map, or indexing it raises.
void sort(py::object self) {
    py::list tickers = list_copy(self.attr("tickers"_name));
    tickers.attr("sort"_name)();
    self.attr("tickers"_name) = tickers;
    py::object data = self.attr("_data"_name);
    if (data.is_none()) return;
    py::dict sorted_data;
    for (py::handle ticker : tickers) sorted_data[ticker] = data[ticker];
    // A new map replaces the old one, so no other holder of the old map sees the reordering.
    self.attr("_data"_name) = sorted_data;
}

void define_merging(py::module_ m) {
    forecast_book_class(m)
        .method("__add__", &add, py::arg("other"),
                "Merges the other exchange book into this one, which leaves its request's shared dictionary first.")
        .method("_validate_targets_before_performing_addition", &validate_targets_before_performing_addition,
                py::arg("other"), "Both books must be NASDAQ or NYSE books.")
        .method("_sort", &sort, "Sorts the tickers and reorders the data map to match.");
}

// ---- Point-forecast table -----------------------------------------------------------------------

py::object point_forecasts_df(py::object self, py::object ticker, py::object issue_day) {
    // Both arguments are parsed first; the defaults for None come from the parse methods.
    ticker = self.attr("_parse_ticker"_name)(ticker);
    issue_day = self.attr("_parse_issue_day"_name)(issue_day);
    // A chunk without data, whether failed or filled in by a merge, yields an empty DataFrame
    // instead of an error.
    if (chunk_of(self, ticker, issue_day).is_none()) return pd_dataframe();
    return self.attr("_point_forecasts_df"_name)(ticker, issue_day);
}

// Requires an existing chunk; the public view checks that before calling this.
py::object _point_forecasts_df(py::object self, py::object ticker, py::object issue_day) {
    velquor::exact_str(ticker, "ticker");
    py::object base_df = chunk_of(self, ticker, issue_day);
    py::object columns = self.attr("_infer_relevant_columns"_name)(base_df);
    // A deep copy of the selected columns, so that the restore below never writes into the cached
    // chunk frame.
    py::object table = base_df.attr("loc"_name)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)]
                           .attr("copy"_name)(py::arg("deep") = true);
    // Only the point-forecast column is restored; every other kept column keeps its stored values.
    table["Point forecast"] = restore(self, table["Point forecast"]);
    return table;
}

// When inference is kept, the chunk's last column is dropped; when it is disregarded, every column
// stays. The length test keeps `pop` from raising on a frame with no columns.
py::list infer_relevant_columns(py::object self, py::object base_df) {
    py::list columns = list_copy(base_df.attr("columns"_name));
    if (!truth(self.attr("disregard_inference"_name)) && py::len(columns) > 0) columns.attr("pop"_name)();
    return columns;
}

constexpr const char* kPointForecastsDoc = R"(Returns a cached data chunk parsed as a `pandas.core.frame.DataFrame`.

Parameters
----------
ticker : str, optional
    The ticker whose point forecasts are returned; defaults to the first ticker of the book.
issue_day : str or datetime.date, optional
    The issue day of the forecasts, a date or a 'YYYY-MM-DD' text; defaults to the latest issue day
    of the book.
)";

void define_point_forecasts(py::module_ m) {
    forecast_book_class(m)
        .attr("point_forecasts_df",
              view(m, "ForecastBook.point_forecasts_df", &point_forecasts_df,
                   {P{"self"}, P{"ticker", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[str]"},
                    P{"issue_day", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[Union[str, date]]"}},
                   kPointForecastsDoc, false, "self", "ticker", "issue_day"))
        .method("_point_forecasts_df", &_point_forecasts_df, py::arg("ticker"), py::arg("issue_day"),
                "The restored point forecasts of a chunk that exists, as a copy.")
        .method("_infer_relevant_columns", &infer_relevant_columns, py::arg("base_df"),
                "The chunk's columns without its standard errors.");
}

// ---- Bulk table -----------------------------------------------------------------------------------

py::object bulk_point_forecasts_df(py::object self, py::object issue_day) {
    // The issue day is parsed, with its default, before the bulk table is built.
    return self.attr("_bulk_point_forecasts_df"_name)(self.attr("_parse_issue_day"_name)(issue_day));
}

// All tickers' forecasts in one pass: each ticker's point forecasts are aligned on the first
// ticker's dates (a left join), then restored together, so that the cost grows with the number of
// values rather than with one join per ticker.
py::object _bulk_point_forecasts_df(py::object self, py::object issue_day) {
    // Tickers are taken in the book's order, so the columns follow the book's ticker order.
    py::object data = self.attr("_data"_name);
    py::object index = py::none(), horizons = py::none();
    py::list labels, columns;
    for (py::handle ticker : py::iter(self.attr("tickers"_name))) {
        velquor::exact_str(ticker, "ticker");
        // A ticker missing from the map raises here. A chunk without data, or one with no rows,
        // adds no column.
        py::object chunk = py::object(data[ticker])[issue_day];
        if (chunk.is_none() || py::len(chunk) == 0) continue;
        py::object point_forecasts = chunk["Point forecast"];
        // The first ticker with rows fixes the index and the horizon column for the whole table.
        if (index.is_none()) {
            index = chunk.attr("index"_name).attr("copy"_name)();
            horizons = chunk["Time horizon in years"].attr("to_numpy"_name)();
        } else if (!truth(point_forecasts.attr("index"_name).attr("equals"_name)(index))) {
            point_forecasts = point_forecasts.attr("reindex"_name)(index);
        }
        labels.append(py::str(ticker) + py::str(" - Point forecast"));
        // Each column becomes a float64 array, so that all of them can be stacked into one numeric
        // matrix.
        columns.append(point_forecasts.attr("to_numpy"_name)(py::arg("dtype") = "float64"));
    }
    // No ticker had rows on this day, so the result is an empty table, which `sheets_to_write`
    // leaves out.
    if (index.is_none()) return pd_dataframe();
    // Stacking gives one matrix of rows by tickers, and a single restore call handles all of it
    // instead of one call per ticker.
    py::object restored = restore(self, np_column_stack(columns));
    py::list all_labels;
    all_labels.append("Time horizon in years");
    for (py::handle label : labels) all_labels.append(label);
    py::list all_columns;
    all_columns.append(horizons);
    all_columns.append(restored);
    // The horizon array becomes the first column, followed by the restored matrix, so the labels
    // must be in the same order: the horizon label, then one label per ticker.
    return pd_dataframe(np_column_stack(all_columns), py::arg("index") = index, py::arg("columns") = all_labels);
}

py::object assemble_bulk_df_chunk(py::object self, py::object ticker, py::object issue_day) {
    velquor::exact_str(ticker, "ticker");
    py::object chunk = self.attr("point_forecasts_df"_name)(ticker, issue_day);
    // Reached through the class because the name is stored in its mangled private form.
    if (has_cells(chunk)) py::type::of(self).attr("_ForecastBook__rename_last_column"_name)(chunk, ticker);
    return chunk;
}

// Relabels only the last column. For example, ticker "XYZ" with last column "Point forecast" gives
// "XYZ - Point forecast".
void rename_last_column(py::object, py::object bulk_df_chunk, py::object ticker) {
    velquor::exact_str(ticker, "ticker");
    py::object last_column = py::object(bulk_df_chunk.attr("columns"_name))[py::int_(-1)];
    velquor::exact_str_or_none(last_column, "last_column");
    py::list labels = list_copy(bulk_df_chunk.attr("columns"_name));
    labels[py::len(labels) - 1] = py::str(ticker) + py::str(" - ") + py::str(last_column);
    // A whole new label list is assigned, because pandas column indexes cannot be changed item by
    // item.
    bulk_df_chunk.attr("columns"_name) = labels;
}

py::object conditionally_expand_bulk_df(py::object cls, py::object bulk_df, py::object bulk_df_chunk) {
    // Empty chunks are skipped, and the first chunk with cells becomes the table itself, with no
    // join.
    if (!has_cells(bulk_df_chunk)) return bulk_df;
    if (!has_cells(bulk_df)) return bulk_df_chunk;
    return cls.attr("_ForecastBook__expand_bulk_df"_name)(bulk_df, bulk_df_chunk);
}

py::object expand_bulk_df(py::object, py::object bulk_df, py::object bulk_df_chunk) {
    // The chunk's first column is deleted in place before the join, since the table so far already
    // holds a column in that position. The rows of the table so far are kept (a left join).
    py::object first_column = py::object(bulk_df_chunk.attr("columns"_name))[py::int_(0)];
    velquor::checked(PyObject_DelItem(bulk_df_chunk.ptr(), first_column.ptr()));
    return bulk_df.attr("join"_name)(bulk_df_chunk, py::arg("how") = "left");
}

constexpr const char* kBulkPointForecastsDoc = R"(Returns a cached data chunk parsed as a `pandas.core.frame.DataFrame`.

The point forecasts of every ticker with data stand side by side, one column per ticker.

Parameters
----------
issue_day : str or datetime.date, optional
    The issue day of the forecasts, a date or a 'YYYY-MM-DD' text; defaults to the latest issue day
    of the book.
)";

void define_bulk_table(py::module_ m) {
    forecast_book_class(m)
        .attr("bulk_point_forecasts_df",
              view(m, "ForecastBook.bulk_point_forecasts_df", &bulk_point_forecasts_df,
                   {P{"self"}, P{"issue_day", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[Union[str, date]]"}},
                   kBulkPointForecastsDoc, false, "self", "issue_day"))
        .method("_bulk_point_forecasts_df", &_bulk_point_forecasts_df, py::arg("issue_day"),
                "Every ticker's restored point forecasts on the first ticker's dates.")
        .method("_assemble_bulk_df_chunk", &assemble_bulk_df_chunk, py::arg("ticker"), py::arg("issue_day"),
                "One ticker's table with its point forecasts labelled by the ticker.")
        .classmethod("_ForecastBook__rename_last_column", &rename_last_column, py::arg("cls"), py::arg("bulk_df_chunk"),
                     py::arg("ticker"), "Labels the table's last column with the ticker, in place.")
        .classmethod("_conditionally_expand_bulk_df", &conditionally_expand_bulk_df, py::arg("cls"), py::arg("bulk_df"),
                     py::arg("bulk_df_chunk"), "The table so far, joined with a chunk that has cells.")
        .classmethod("_ForecastBook__expand_bulk_df", &expand_bulk_df, py::arg("cls"), py::arg("bulk_df"),
                     py::arg("bulk_df_chunk"), "The table so far, left-joined with the chunk's forecasts.");
}

// ---- Excel dump -----------------------------------------------------------------------------------

py::object import_xlwings(py::object) {
    py::object xlwings;
    // Only ImportError is caught; any other failure while importing propagates as it is.
    py::object failure = velquor::error_of([&] { xlwings = py::module_::import("xlwings"); }, PyExc_ImportError);
    if (!failure) return xlwings;
    // Off Linux the original import error is raised again unchanged.
    if (!velquor::starts_with(py::str(sys_module.attr("platform"_name)), "linux")) velquor::raise_again(failure);
    // On Linux the new error is raised while the original is being handled, so the original
    // becomes its context.
    velquor::HandlingScope scope(failure);
    velquor::raise_error(PyExc_ImportError, kXlwingsOnLinux);
}

// The extension rule: ".xl" somewhere in the last five characters, else ".xlsx" is appended.
py::str with_excel_extension(py::str path) {
    // Looks at the last five characters, so ".xls", ".xlsx" and ".xlsm" all count. For example,
    // "report" becomes "report.xlsx", while "report.xlsm" stays as it is.
    py::str tail = path[py::slice(py::int_(-5), py::none(), py::none())];
    if (velquor::contains(tail, ".xl")) return path;
    return py::str(path + py::str(".xlsx"));
}

py::str parse_file_path(py::object self, py::object file_path) {
    velquor::exact_str_or_none(file_path, "file_path");
    // None and empty text both select the default path.
    if (file_path.is_none() || py::len(file_path) == 0) file_path = self.attr("_ForecastBook__infer_file_path"_name)();
    // The path, given or inferred, must be an exact str before the extension rule is applied.
    return with_excel_extension(velquor::exact_str(file_path, "file_path"));
}

py::object infer_file_path(py::object self) {
    // The default workbook goes to the current working directory under the inferred name.
    return os_module.attr("path"_name).attr("join"_name)(os_module.attr("getcwd"_name)(), self.attr("_ForecastBook__infer_file_name"_name)());
}

py::object infer_file_name(py::object self) {
    // Target, metric and position are joined with underscores; for example "NYSE", "VaR" and a
    // long position give "NYSE_VaR_LONG".
    py::str name = py::str("{}_{}_{}").format(self.attr("target"_name), self.attr("metric"_name),
                                              truth(self.attr("short_position"_name)) ? "SHORT" : "LONG");
    return self.attr("_ForecastBook__augment_file_name"_name)(name);
}

py::str augment_file_name(py::object self, py::object file_name) {
    std::string name = velquor::exact_str(file_name, "file_name").cast<std::string>();
    py::object level = self.attr("confidence_level"_name);
    if (!level.is_none()) {
        // The level is multiplied by 100 and truncated by `int`; for example 0.975 gives "_97". A
        // None level adds nothing.
        py::object hundredfold = level * py::int_(100);
        name += "_" + py::str(py::int_(hundredfold)).cast<std::string>();
    }
    // The first compressed issue day is always added. The last one is added only when the book
    // holds more than one issue day, so a single day is not written twice.
    name += "_" + py::str(self.attr("_first_issue_day_compressed"_name)).cast<std::string>();
    if (py::len(self.attr("issue_days"_name)) > 1)
        name += "_" + py::str(self.attr("_last_issue_day_compressed"_name)).cast<std::string>();
    return py::str(name);
}

py::object compressed_issue_day(py::object self, int position) {
    // Position 0 or -1 of the issue days; an empty list raises IndexError.
    py::object day = py::object(self.attr("issue_days"_name))[py::int_(position)];
    // The compressed text must be an exact str, because it is concatenated into the file name.
    return velquor::expect_exact(self.attr("compressed_date_string"_name)(day), &PyUnicode_Type);
}

py::object first_issue_day_compressed(py::object self) { return compressed_issue_day(self, 0); }
py::object last_issue_day_compressed(py::object self) { return compressed_issue_day(self, -1); }

// The (sheet name, bulk table) of every issue day with data, in issue-day order.
py::list sheets_to_write(py::object self) {
    // Sheet names are the text of each issue day. Days whose bulk table is empty are left out, so
    // sheets only ever hold data.
    py::list sheets;
    for (py::handle issue_day : py::iter(self.attr("issue_days"_name))) {
        py::object bulk_df = self.attr("bulk_point_forecasts_df"_name)(issue_day);
        if (has_cells(bulk_df)) sheets.append(py::make_tuple(py::str(issue_day), bulk_df));
    }
    return sheets;
}

// A header holds the table's own text. A ticker that the store lists is not checked as a typed one
// is, and one that begins with "=" would be stored as a formula by the workbook writer the package
// depends on; its cells are made plain text again.
void keep_header_as_text(py::handle writer, py::handle sheet_name) {
    // Only the openpyxl writer is fixed up; other engines are left as they are.
    if (!velquor::equals(py::str(writer.attr("engine"_name)), "openpyxl")) return;
    // Row 1 of an openpyxl worksheet is its first row, where `to_excel` writes the column labels.
    py::object worksheet = writer.attr("sheets"_name)[sheet_name];
    for (py::handle cell : worksheet[py::int_(1)])
        if (velquor::equals(py::str(cell.attr("data_type"_name)), "f")) cell.attr("data_type"_name) = "s";
}

// Each sheet is written and then has its header fixed before the next sheet is written.
void write_sheets(py::handle writer, py::list sheets) {
    for (py::handle sheet : sheets) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(sheet);
        pair[1].attr("to_excel"_name)(writer, py::arg("sheet_name") = pair[0]);
        keep_header_as_text(writer, pair[0]);
    }
}

// Closes a writer whose workbook is being thrown away (its temporary file is removed next). Saving
// a half-built workbook may fail; that failure must not replace the error that stopped the writing,
// and the file the writer holds is closed all the same.
void abandon(py::handle writer) {
    // Any error raised while closing is swallowed here, so the caller's `throw` re-raises the
    // writing error.
    try {
        writer.attr("close"_name)();
    } catch (py::error_already_set&) {
        // When the writer exposes `_handles`, those are closed directly, so the file is not left
        // open.
        py::object handles = py::getattr(writer, "_handles", py::none());
        if (!handles.is_none()) handles.attr("close"_name)();
    }
}

// Writes into a writer the caller owns; opening and closing that writer is left to the caller.
void _dump_all_point_forecasts_to_excel(py::object self, py::object writer) { write_sheets(writer, sheets_to_write(self)); }

py::object dump_all_point_forecasts_to_excel(py::object self, py::object file_path) {
    // The bridge is imported first, so a missing module fails before the path is parsed or any
    // table is built.
    py::object xw = py::type::of(self).attr("_import_xlwings"_name)();
    py::str path = self.attr("_parse_file_path"_name)(file_path);
    // Every sheet is computed before any file is opened, so a failing view leaves the file system
    // untouched.
    py::list sheets = sheets_to_write(self);
    // A workbook without a sheet cannot be opened: refuse before any file is touched.
    if (py::len(sheets) == 0)
        velquor::raise_error(PyExc_ValueError, "No issue day of the book holds point forecasts: there is nothing to dump.");
    // The extension is passed on with the path. `pandas.ExcelWriter` chooses its engine from the
    // extension of the path it is given.
    py::object suffix = os_module.attr("path"_name).attr("splitext"_name)(path)[py::int_(1)];
    const std::string extension = py::str(suffix).cast<std::string>();
    velquor::replace_file(path, extension.c_str(), [&](py::handle temporary_path) {
        // The writer writes to the temporary path that `replace_file` supplies, not to the final
        // path.
        py::object writer = excel_writer(temporary_path);
        try {
            write_sheets(writer, sheets);
        } catch (py::error_already_set&) {
            abandon(writer);
            throw;
        }
        // Closing saves the workbook. It sits outside the try block, so a failing save propagates
        // without `abandon`.
        writer.attr("close"_name)();
    });
    try {
        // Autofit runs on the finished file at its final path, after `replace_file` has returned.
        self.attr("_autofit_columns_width"_name)(xw, path);
    } catch (py::error_already_set&) {
        // The workbook is complete without the autofit; widths are a nicety.
    }
    // The returned path carries the extension that the extension rule produced.
    return path;
}

// The invisible instance is quit whatever happens between its start and the end of the autofit.
void autofit_columns_width(py::object self, py::object xw, py::object file_path) {
    velquor::exact_str(file_path, "file_path");
    // The application is created before the try block, so a failure to create it leaves nothing to
    // quit.
    py::object app = xw.attr("App"_name)(py::arg("visible") = false);
    try {
        app.attr("activate"_name)();
        self.attr("_effectively_autofit_columns_width"_name)(xw, file_path);
    } catch (py::error_already_set&) {
        // Quit on failure and then re-raised; the success path quits below.
        app.attr("quit"_name)();
        throw;
    }
    app.attr("quit"_name)();
}

void effectively_autofit_columns_width(py::object, py::object xw, py::object file_path) {
    velquor::exact_str(file_path, "file_path");
    py::object workbook;
    try {
        // A workbook that cannot be opened is skipped silently, and the caller still quits the
        // application.
        workbook = xw.attr("Book"_name)(file_path);
    } catch (py::error_already_set&) {
        return;
    }
    // Each sheet's columns are fitted to their content before the single save.
    for (py::handle sheet : py::iter(workbook.attr("sheets"_name))) sheet.attr("autofit"_name)("columns");
    workbook.attr("save"_name)();
    workbook.attr("close"_name)();
}

constexpr const char* kDumpDoc = R"(Dumps all cached point forecasts to a new Excel workbook.

The workbook has one worksheet for each issue day, with tickers laid out column-wise and
forecasted dates row-wise.

Parameters
----------
file_path : str, optional
    The path of the new workbook; defaults to a name made from the request, in the current working
    directory. The file extension defaults to '.xlsx'.

Returns
-------
str
    The generated Excel file path.
)";

void define_excel_dump(py::module_ m) {
    forecast_book_class(m)
        .attr("dump_all_point_forecasts_to_excel",
              view(m, "ForecastBook.dump_all_point_forecasts_to_excel", &dump_all_point_forecasts_to_excel,
                   {P{"self"}, P{"file_path", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[str]"}}, kDumpDoc, true,
                   "self", "file_path"))
        .classmethod("_import_xlwings", &import_xlwings, py::arg("cls"), "The spreadsheet bridge.")
        .method("_parse_file_path", &parse_file_path, py::arg("file_path"),
                "The workbook path: the default when none is given, with an Excel extension.")
        .method("_ForecastBook__infer_file_path", &infer_file_path,
                "Infers the new workbook path (without file extension).")
        .method("_ForecastBook__infer_file_name", &infer_file_name, "The default workbook name.")
        .method("_ForecastBook__augment_file_name", &augment_file_name, py::arg("file_name"),
                "The name with the confidence level and the issue days.")
        .property("_first_issue_day_compressed", &first_issue_day_compressed, "The first issue day, compressed.")
        .property("_last_issue_day_compressed", &last_issue_day_compressed, "The last issue day, compressed.")
        .method("_dump_all_point_forecasts_to_excel", &_dump_all_point_forecasts_to_excel, py::arg("writer"),
                "Writes one worksheet per issue day with data.")
        .method("_autofit_columns_width", &autofit_columns_width, py::arg("xw"), py::arg("file_path"),
                "Autofits the workbook's columns in an invisible spreadsheet application, always quit afterwards.")
        .method("_effectively_autofit_columns_width", &effectively_autofit_columns_width, py::arg("xw"),
                py::arg("file_path"), "Opens, autofits, saves and closes the workbook.");
}

// ---- Confidence bands -------------------------------------------------------------------------------

py::object confidence_bands_df(py::object self, py::object ticker, py::object issue_day, py::object level) {
    // Checked before any argument is parsed, so a book requested with `disregard_inference` set to
    // True rejects every band request.
    if (truth(self.attr("disregard_inference"_name))) velquor::raise(ignored_model_fault(kIgnoredModelMessage));
    return self.attr("_confidence_bands_df"_name)(ticker, issue_day, level);
}

py::object _confidence_bands_df(py::object self, py::object ticker, py::object issue_day, py::object level) {
    velquor::exact_str_or_none(ticker, "ticker");
    ticker = self.attr("_parse_ticker"_name)(ticker);
    issue_day = self.attr("_parse_issue_day"_name)(issue_day);
    level = self.attr("_parse_inference_confidence_level"_name)(level);
    // A chunk without data yields an empty table, as in the point-forecast view.
    if (chunk_of(self, ticker, issue_day).is_none()) return pd_dataframe();
    // The parsed level is converted to float before it reaches the margin computation.
    return self.attr("_ForecastBook__confidence_bands_df"_name)(ticker, issue_day, py::float_(level));
}

py::object private_confidence_bands_df(py::object self, py::object ticker, py::object issue_day, py::object level) {
    velquor::exact_str(ticker, "ticker");
    py::object base_df = chunk_of(self, ticker, issue_day);
    py::list kept_columns = list_copy(base_df.attr("columns"_name));
    // The last two columns of the chunk are dropped from the kept columns. The full standard
    // errors are read separately for the margins.
    kept_columns = kept_columns[py::slice(py::none(), py::int_(-2), py::none())];
    // Reached through the class because the margin function is a classmethod with a mangled
    // private name.
    py::object margins = py::type::of(self).attr("_ForecastBook__compute_error_margins"_name)(
        level, py::arg("full_standard_errors") = base_df["Full standard error"]);
    return self.attr("_ForecastBook__assemble_confidence_bands_df"_name)(base_df, kept_columns, margins,
                                                                    py::arg("inference_confidence_level") = to_str(level));
}

py::object compute_error_margins(py::object, py::object level, py::object full_standard_errors) {
    // The tail probability on each side. For a level of 95, p = (1 - 0.95) * 0.5 = 0.025.
    const double p = (1.0 - py::cast<double>(py::float_(level)) / 100.0) * 0.5;
    // `ppf(0.025)` is about -1.96, so negating it gives the positive multiplier of about 1.96.
    py::object z = -norm.attr("ppf"_name)(p);
    // One margin per row: the standard-error series scaled by z.
    return z * full_standard_errors;
}

py::object assemble_confidence_bands_df(py::object self, py::object base_df, py::object kept_columns, py::object margins,
                                        py::object level_text) {
    // The level arrives as text, and that text goes into both band labels.
    std::string level = velquor::exact_str(level_text, "inference_confidence_level").cast<std::string>();
    py::object bands = base_df.attr("loc"_name)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), kept_columns)]
                           .attr("copy"_name)(py::arg("deep") = true);
    const std::string suffix = level + "% confidence band";
    py::object point_forecasts = base_df["Point forecast"];
    // Margins are added and subtracted on the stored scale, and each edge is restored afterwards.
    // Lower is added before Upper, which the animation relies on when it reads the last two
    // columns.
    bands[py::str("Lower " + suffix)] = restore(self, point_forecasts - margins);
    bands[py::str("Upper " + suffix)] = restore(self, point_forecasts + margins);
    return bands;
}

constexpr const char* kConfidenceBandsDoc = R"(Returns a `pandas.core.frame.DataFrame` instance holding confidence bands.

Parameters
----------
ticker : str, optional
    The ticker whose bands are returned; defaults to the first ticker of the book.
issue_day : str or datetime.date, optional
    The issue day of the forecasts, a date or a 'YYYY-MM-DD' text; defaults to the latest issue day
    of the book.
inference_confidence_level : float, optional
    The confidence level of the bands, expressed in percentage points (95.0 means 95%); defaults
    to 95.0. It is not the `confidence_level` request argument of the risk-plan metrics 'VaR' and
    'ES'.

Raises
------
velquor.velquor.back_end.forecast_book.exceptions.ignored_model_fault.IgnoredModelFault
    When the book was requested with `disregard_inference` set to `True`.
)";

void define_confidence_bands(py::module_ m) {
    forecast_book_class(m)
        .attr("confidence_bands_df",
              view(m, "ForecastBook.confidence_bands_df", &confidence_bands_df,
                   {P{"self"}, P{"ticker", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[str]"},
                    P{"issue_day", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[Union[str, date]]"},
                    P{"inference_confidence_level", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[PositiveFloat]"}},
                   kConfidenceBandsDoc, false, "self", "ticker", "issue_day", "inference_confidence_level"))
        .method("_confidence_bands_df", &_confidence_bands_df, py::arg("ticker"), py::arg("issue_day"),
                py::arg("inference_confidence_level"), "The bands after the arguments are parsed.")
        .method("_ForecastBook__confidence_bands_df", &private_confidence_bands_df, py::arg("ticker"),
                py::arg("issue_day"), py::arg("inference_confidence_level"), "The bands of a chunk that exists.")
        .classmethod("_ForecastBook__compute_error_margins", &compute_error_margins, py::arg("cls"),
                     py::arg("inference_confidence_level"), py::arg("full_standard_errors"),
                     "The two-sided normal quantile of the level times the standard errors.")
        .method("_ForecastBook__assemble_confidence_bands_df", &assemble_confidence_bands_df, py::arg("base_df"),
                py::arg("kept_columns"), py::arg("error_margins"), py::arg("inference_confidence_level"),
                "The kept columns and the two restored bands.");
}

// ---- Animation --------------------------------------------------------------------------------------

py::object animate(py::object self, py::object ticker, py::object level, py::object interval, py::object repeat_delay,
                   py::object repeat, py::object blit) {
    // Ticker and level are parsed and given their defaults before the types are checked in
    // `_animate`.
    ticker = self.attr("_parse_ticker"_name)(ticker);
    level = self.attr("_parse_inference_confidence_level"_name)(level);
    // Uses the class constant of 200 when no interval is given.
    if (interval.is_none()) interval = self.attr("DEFAULT_ANIMATION_INTERVAL"_name);
    if (blit.is_none()) blit = py::type::of(self).attr("_infer_blit"_name)();
    // Exact float and int types are produced here, because `_animate` accepts only exact types.
    return self.attr("_animate"_name)(ticker, py::float_(level), py::int_(interval), py::int_(repeat_delay), repeat, blit);
}

// A notebook kernel blits; the terminal shell and the plain interpreter do not.
bool infer_blit(py::object) {
    // `get_ipython` is looked for in the module globals first, then in builtins. When neither
    // holds it, the session is a plain interpreter and blitting is off.
    py::object get_ipython;
    py::dict globals = py::reinterpret_borrow<py::module_>(this_module).attr("__dict__"_name);
    if (globals.contains("get_ipython")) get_ipython = globals["get_ipython"];
    else if (py::reinterpret_borrow<py::dict>(builtins_dict).contains("get_ipython"))
        get_ipython = py::reinterpret_borrow<py::dict>(builtins_dict)["get_ipython"];
    else return false;
    py::object shell_class_name = py::type::of(get_ipython()).attr("__name__"_name);
    // The shell class name must be an exact str before it is compared.
    if (!PyUnicode_CheckExact(shell_class_name.ptr())) velquor::raise_expected("str", shell_class_name);
    // Any shell other than the terminal shell counts as a notebook kernel.
    return !velquor::equals(shell_class_name, "TerminalInteractiveShell");
}

py::object _animate(py::object self, py::object ticker, py::object level, py::object interval, py::object repeat_delay,
                          py::object repeat, py::object blit) {
    velquor::exact_str(ticker, "ticker");
    velquor::require_exact(level, &PyFloat_Type, "inference_confidence_level");
    velquor::require_exact(interval, &PyLong_Type, "interval");
    velquor::require_exact(repeat_delay, &PyLong_Type, "repeat_delay");
    // One row per issue day, with the band matrices filled as far as bands could be computed.
    py::dict matrices = self.attr("_build_target_matrices"_name)(ticker, level);
    py::object title = self.attr("_animation_title"_name)(ticker);
    py::object ylabel = self.attr("_animation_ylabel"_name);
    // The level is passed as text, followed by the three matrices in the order point, upper,
    // lower.
    return effectively_animate(to_str(level), interval, repeat_delay, repeat, blit, title, ylabel, self.attr("issue_days"_name),
                               matrices["point_forecasts_matrix"], matrices["upper_confidence_bands_matrix"],
                               matrices["lower_confidence_bands_matrix"]);
}

py::object build_target_matrices(py::object self, py::object ticker, py::object level) {
    py::object matrices = self.attr("_initialize_target_matrices"_name)(ticker);
    // The row index follows the order of `issue_days`, so row r belongs to the r-th issue day.
    py::ssize_t idx = 0;
    for (py::handle issue_day : py::iter(self.attr("issue_days"_name)))
        self.attr("_fill_target_matrices"_name)(matrices, ticker, level, idx++, issue_day);
    return matrices;
}

py::dict initialize_target_matrices(py::object self, py::object ticker) {
    // Rows are the issue days; columns are the largest number of forecast rows in any of the
    // ticker's chunks.
    py::ssize_t number_rows = py::len(self.attr("issue_days"_name));
    py::object number_columns = self.attr("_infer_number_columns"_name)(ticker);
    // Cells start as NaN, so any cell that no chunk fills stays blank in the animation.
    py::object point = np_full(py::make_tuple(number_rows, number_columns), np_nan, py::arg("dtype") = "float64");
    py::dict matrices;
    matrices["point_forecasts_matrix"] = point;
    // Copies, so that filling one matrix never writes into another.
    matrices["upper_confidence_bands_matrix"] = point.attr("copy"_name)();
    matrices["lower_confidence_bands_matrix"] = point.attr("copy"_name)();
    return matrices;
}

py::int_ infer_number_columns(py::object self, py::object ticker) {
    py::object number_columns = py::int_(0);
    for (py::handle issue_day : py::iter(self.attr("issue_days"_name)))
        number_columns = self.attr("_redefine_number_columns"_name)(number_columns, ticker, issue_day);
    // When no chunk of the ticker has rows, the count stays 0 and AnimationError is raised, since
    // there is nothing to draw.
    if (number_columns < py::int_(1)) velquor::raise(animation_error());
    return number_columns;
}

py::object redefine_number_columns(py::object self, py::object number_columns, py::object ticker, py::object issue_day) {
    py::object chunk = chunk_of(self, ticker, issue_day);
    // A chunk without data leaves the count unchanged.
    if (chunk.is_none()) return number_columns;
    py::int_ rows(py::len(chunk));
    // For example, a count of 3 and a chunk with 5 rows give 5.
    return rows > number_columns ? py::object(rows) : number_columns;
}

void fill_target_matrices(py::object self, py::object matrices, py::object ticker, py::object level, py::object idx,
                          py::object issue_day) {
    // An empty table for a chunk without data; nothing from it is written into the row below.
    py::object point_forecasts = self.attr("point_forecasts_df"_name)(ticker, issue_day);
    py::object bands;
    // Bands that cannot be computed leave their rows blank; the forecasts are still drawn.
    if (velquor::error_of([&] { bands = self.attr("confidence_bands_df"_name)(ticker, issue_day, level); })) {
        py::object shape = point_forecasts.attr("shape"_name);
        bands = pd_dataframe(np_full(shape, np_nan), py::arg("index") = point_forecasts.attr("index"_name));
    }
    self.attr("_effectively_fill_target_matrices"_name)(matrices, point_forecasts, bands, idx);
}

// Row `idx` from column 0 on, as many cells as the table has rows.
void fill_row(py::handle matrix, py::handle idx, py::handle column) {
    // For example, a chunk with 3 rows fills cells 0 to 2 of its row, while cells 3 and 4 of a
    // five-column matrix stay NaN.
    py::ssize_t rows = py::len(column);
    // An empty column writes nothing, so the row keeps its NaN cells.
    if (rows == 0) return;
    matrix[py::make_tuple(idx, py::slice(0, rows, 1))] = column.attr("to_numpy"_name)();
}

py::object last_column(py::handle frame, int from_end) {
    // Chooses the column by its position from the end, so column labels play no part.
    return frame.attr("iloc"_name)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(from_end))];
}

void effectively_fill_target_matrices(py::object, py::dict matrices, py::object point_forecasts, py::object bands,
                                      py::object idx) {
    // The point table's last column is drawn.
    if (py::len(point_forecasts) > 0) fill_row(matrices["point_forecasts_matrix"], idx, last_column(point_forecasts, -1));
    if (py::len(bands) > 0) {
        // The bands were appended Lower then Upper, so the last column holds the upper band and
        // the one before it the lower band.
        fill_row(matrices["upper_confidence_bands_matrix"], idx, last_column(bands, -1));
        fill_row(matrices["lower_confidence_bands_matrix"], idx, last_column(bands, -2));
    }
}

// For example, target "NYSE" and ticker "XYZ" give "NYSE:XYZ".
py::str animation_title(py::object self, py::object ticker) {
    return py::str("{}:{}").format(self.attr("target"_name), ticker);
}

py::object animation_ylabel(py::object self) {
    py::object metric = self.attr("metric"_name);
    // Risk-plan metrics get the position and level label; any other metric is shown as its own
    // text, which must be an exact str.
    if (truth(request_reader.attr("belongs_to_risk_plan"_name)(metric))) return self.attr("_risk_plan_animation_ylabel"_name);
    return velquor::exact_str(metric, "metric");
}

py::str risk_plan_animation_ylabel(py::object self) {
    const char* position = truth(self.attr("short_position"_name)) ? "Short" : "Long";
    // Mathtext form: the metric with the request's level as a subscript, preceded by the position.
    return py::str("{} position ${}_{}$").format(position, self.attr("metric"_name), self.attr("_animation_ylabel_subscript"_name));
}

py::str animation_ylabel_subscript(py::object self) {
    // The braces group the subscript, and `\%` escapes the percent sign in mathtext.
    return py::str("{" + py::str(to_str(self.attr("confidence_level"_name))).cast<std::string>() + "\\%}");
}

constexpr const char* kAnimateDoc = R"(Generates an animation from the data for a specific ticker.

Parameters
----------
ticker : str, optional
    The ticker to animate; defaults to the first ticker of the book.
inference_confidence_level : float, optional
    The confidence level of the bands, expressed in percentage points (95.0 means 95%); defaults
    to 95.0. It is not the `confidence_level` request argument of the risk-plan metrics 'VaR' and
    'ES'.
interval : int, optional
    Denotes the delay between frames in milliseconds. Defaults to 200.
repeat_delay : int, default 2000
    The delay in milliseconds between consecutive animation runs, if `repeat` is True.
repeat : bool, default True
    Whether the animation starts again after its last frame.
blit : bool, optional
    Controls whether blitting is used to optimize drawing. Defaults to True on Jupyter and False
    otherwise.
)";

void define_animation(py::module_ m) {
    // Kept for `_infer_blit`, which looks up `get_ipython` in it.
    builtins_dict = velquor::keep(builtins_module.attr("__dict__"_name));
    forecast_book_class(m)
        .attr("animate",
              view(m, "ForecastBook.animate", &animate,
                   {P{"self"}, P{"ticker", "POSITIONAL_OR_KEYWORD", py::none(), "Optional[str]"},
                    P{"inference_confidence_level", "KEYWORD_ONLY", py::none(), "Optional[PositiveFloat]"},
                    P{"interval", "KEYWORD_ONLY", py::none(), "Optional[PositiveInt]"},
                    P{"repeat_delay", "KEYWORD_ONLY", py::int_(2000), "NonNegativeInt"},
                    P{"repeat", "KEYWORD_ONLY", py::bool_(true), "bool"},
                    P{"blit", "KEYWORD_ONLY", py::none(), "Optional[bool]"}},
                   kAnimateDoc, true, "self", "ticker", "inference_confidence_level", "interval", "repeat_delay",
                   "repeat", "blit"))
        .classmethod("_infer_blit", &infer_blit, py::arg("cls"), "True inside a notebook kernel.")
        .method("_animate", &_animate, py::arg("ticker"), py::arg("inference_confidence_level"),
                py::arg("interval"), py::arg("repeat_delay"), py::arg("repeat"), py::arg("blit"),
                "Hands the matrices and texts to the animation player.")
        .method("_build_target_matrices", &build_target_matrices, py::arg("ticker"),
                py::arg("inference_confidence_level"), "The point and band matrices, one row per issue day.")
        .method("_initialize_target_matrices", &initialize_target_matrices, py::arg("ticker"), "Three NaN matrices.")
        .method("_infer_number_columns", &infer_number_columns, py::arg("ticker"),
                "The most forecast rows of any of the ticker's chunks.")
        .method("_redefine_number_columns", &redefine_number_columns, py::arg("number_columns"), py::arg("ticker"),
                py::arg("issue_day"), "The larger of the count so far and this chunk's rows.")
        .method("_fill_target_matrices", &fill_target_matrices, py::arg("target_matrices"), py::arg("ticker"),
                py::arg("inference_confidence_level"), py::arg("idx"), py::arg("issue_day"),
                "Fills one issue day's row; bands that fail stay NaN.")
        .method("_effectively_fill_target_matrices", &effectively_fill_target_matrices, py::arg("target_matrices"),
                py::arg("point_forecasts_df"), py::arg("confidence_bands_df"), py::arg("idx"),
                "Copies the tables' last columns into row `idx`.")
        .method("_animation_title", &animation_title, py::arg("ticker"), "The target and the ticker.")
        .property("_animation_ylabel", &animation_ylabel, "The metric, or the risk-plan label.")
        .property("_risk_plan_animation_ylabel", &risk_plan_animation_ylabel, "The position and the metric at its level.")
        .property("_animation_ylabel_subscript", &animation_ylabel_subscript, "The request's level as a subscript.");
}
}  // namespace

// Imports are bound first. The request cache follows, which sets the module handle, the memo and
// the signal exception, then the class and `validate_arguments`. Every later section adds members
// to that class, and several of them use `view()`, which needs the validator.
PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    using velquor::Import;
    constexpr const char* kDecorators = "velquor.velquor.back_end.forecast_book._utils.decorators";
    constexpr const char* kErrors = "velquor.velquor.back_end.forecast_book.exceptions";
    const Import imports[] = {
        Import::held("datetime", "date"),
        Import::held("typing", "ClassVar"),
        Import::held("typing", "Dict"),
        Import::held("typing", "Optional"),
        Import::held("typing", "Union"),
        Import::module_object("numpy", "np"),
        Import::module_object("numpy.typing", "npt"),
        Import::kept_only("numpy", "full", &np_full),
        Import::kept_only("numpy", "nan", &np_nan),
        Import::kept_only("numpy", "column_stack", &np_column_stack),
        Import::module_object("pandas", "pd"),
        Import::kept_only("pandas", "DataFrame", &pd_dataframe),
        Import::kept_only("pandas", "ExcelWriter", &excel_writer),
        Import::held("pydantic", "PositiveFloat"),
        Import::held("pydantic", "PositiveInt"),
        Import::held("pydantic", "NonNegativeInt"),
        Import::kept_module("psutil", &psutil_module),
        Import::kept_only("time", "sleep", &time_sleep),
        Import::kept_module("os", &os_module),
        Import::kept_module("sys", &sys_module),
        Import::kept_module("builtins", &builtins_module),
        // The spreadsheet bridge is imported when a workbook is written, where it may be missing.
        Import::kept_only("importlib", "import_module", &import_module),
        Import::on_first_use("scipy.stats", "norm", &norm),
        Import::kept("velquor.velquor._component_root", "ComponentRoot", &component_root),
        Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
        Import::held("velquor.velquor.back_end._store_gateway", "StoreGateway"),
        Import::held("velquor.velquor.back_end.forecast_book.forecast_book_core", "ForecastBookCore"),
        Import::kept("velquor.velquor.back_end.forecast_book.request_reader._request_reader", "RequestReader",
                     &request_reader),
        Import::kept("velquor.velquor.back_end.forecast_book.fetch_motor._fetch_motor", "FetchMotor", &fetch_motor),
        Import::kept("velquor.velquor.back_end.forecast_book._cache.aging_memo", "AgingMemo", &aging_memo_class),
        Import::kept(kDecorators, "mitigate_thread_switching_overhead", &mitigate_thread_switching_overhead),
        Import::kept(kDecorators, "ignore_warnings", &ignore_warnings),
        Import::kept("velquor.velquor.back_end.forecast_book._utils.text_kit", "to_str", &to_str),
        Import::kept(kErrors, "IgnoredModelFault", &ignored_model_fault),
        Import::kept(kErrors, "AnimationError", &animation_error),
        // The plotting library loads with the first animation.
        Import::late_on_first_use("velquor.velquor.back_end.forecast_book._animation", "animate",
                                  &effectively_animate, "_effectively_animate"),
    };
    // Fills the kept handles and puts the held names on the module. The class body and its
    // annotations need the held names.
    velquor::bind_imports(m, imports);
    m.doc() = "ForecastBook: one request's data through the request cache, and every view of it.";
    define_type_aliases(m);
    // Must precede the class sections: `__init__` raises and catches the signal exception made
    // here, and requests go through the memo made here.
    define_request_cache(m);
    define_forecast_book(m);
    // Runs before the view sections because `__init__` is wrapped right after it is added.
    define_request(m);
    define_merging(m);
    define_point_forecasts(m);
    define_bulk_table(m);
    define_excel_dump(m);
    define_confidence_bands(m);
    define_animation(m);
}
