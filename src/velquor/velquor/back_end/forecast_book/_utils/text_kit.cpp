// text_kit: the package's small text conversions, with the host's own str semantics.
#include "velquor/abi/text_kit.hpp"
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/raising.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {
using velquor::exact_str;
using velquor::Import;

py::handle type_var, lru_cache, builtin_round;
// Set at the end of define_functions, once `_strip_upper` stands on the module; rebinding that
// module attribute changes what strip_upper does to each item.
velquor::LateBound strip_upper_one;  // the module attribute `_strip_upper`, looked up per call

// The numpy types annotate `to_str`.
const Import imports[] = {
    Import::kept("typing", "TypeVar", &type_var),
    Import::held("typing", "Iterable"),
    Import::held("typing", "List"),
    Import::held("typing", "Union"),
    Import::held("typing", "Set"),
    Import::kept("functools", "lru_cache", &lru_cache),
    Import::held("numpy", "int32"),
    Import::held("numpy", "int64"),
    Import::held("numpy", "float32"),
    Import::held("numpy", "float64"),
    Import::kept_only("builtins", "round", &builtin_round),
};

// Calls a no-argument str method.
py::str call(const py::str& s, const char* method) { return s.attr(method)(); }

py::str replace(const py::str& s, const char* old, const char* replacement) {
    // A count of -1 replaces every occurrence, not just the first.
    return velquor::owned(PyUnicode_Replace(s.ptr(), py::str(old).ptr(), py::str(replacement).ptr(), -1));
}

py::str _strip_upper(py::handle s) { return call(call(exact_str(s, "s"), "strip"), "upper"); }

py::object strip_upper(py::handle my_obj) {
    // Only a str (subclasses too) is taken as one text; anything else is iterated: " ab " gives
    // "AB", [" a", "b "] gives ["A", "B"].
    if (PyUnicode_Check(my_obj.ptr())) return strip_upper_one(my_obj);
    py::list result;
    for (py::handle item : py::iter(my_obj)) result.append(strip_upper_one(item));
    return result;
}

// Any value is accepted and judged by its truth: 0, None or an empty list give "FALSE".
py::str bool_to_str(py::handle my_bool) { return py::str(velquor::truth(my_bool) ? "TRUE" : "FALSE"); }

// Compared as code points, so that a text without a UTF-8 form is just another wrong text.
bool str_to_bool(py::handle my_str) {
    py::str text = exact_str(my_str, "my_str");
    // The match is exact and case-sensitive: "true" is not "TRUE".
    const bool is_true = velquor::equals(text, "TRUE");
    // Only with assertions enabled is a text other than "TRUE" or "FALSE" refused; otherwise it
    // reads as False.
    if (velquor::assertions_enabled() && !is_true && !velquor::equals(text, "FALSE"))
        velquor::raise_assertion();
    return is_true;
}

// capitalize lowers the rest before the underscores go: "point_FORECAST" gives "Point forecast".
py::str header(py::handle s) { return replace(call(exact_str(s, "s"), "capitalize"), "_", " "); }

// "time_horizon_in_years" becomes "time horizon in years", then "Time Horizon In Years".
py::str title(py::handle s) { return call(replace(exact_str(s, "s"), "_", " "), "title"); }

// "Point Forecast" gives "point_forecast"; only spaces are turned, not tabs or other white space.
py::str snake_case(py::handle s) { return replace(call(exact_str(s, "s"), "lower"), " ", "_"); }

py::str spaced_camel_case(py::handle my_camel_case_str) {
    py::str text = exact_str(my_camel_case_str, "my_camel_case_str");
    const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    if (velquor::assertions_enabled()) {
        // Raised as an IndexError because the check stands for reading the first character of an
        // empty text.
        if (length == 0) velquor::raise_error(PyExc_IndexError, "string index out of range");
        if (!Py_UNICODE_ISUPPER(PyUnicode_ReadChar(text.ptr(), 0))) velquor::raise_assertion();
    }
    std::u32string spaced;
    // Each character adds at most one space, so twice the length is never exceeded.
    spaced.reserve(static_cast<size_t>(length) * 2);
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 ch = PyUnicode_ReadChar(text.ptr(), i);
        // Py_UNICODE_ISUPPER also counts non-ASCII capitals: "ForecastBook" becomes " Forecast
        // Book" before the first space is dropped.
        if (Py_UNICODE_ISUPPER(ch)) spaced.push_back(U' ');
        spaced.push_back(ch);
    }
    // Drop the space put before the leading capital.
    const size_t skip = spaced.empty() ? 0 : 1;
    // The buffer holds full code points, hence the four-byte kind.
    return velquor::owned(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, spaced.data() + skip,
                                                    static_cast<Py_ssize_t>(spaced.size() - skip)));
}

py::str as_sql_subquery(py::handle sql_query) {
    py::str stripped = call(exact_str(sql_query, "sql_query"), "strip");
    const Py_ssize_t length = PyUnicode_GetLength(stripped.ptr());
    // The last character is dropped, whatever it is: " SELECT 1; " is stripped to "SELECT 1;", cut
    // to "SELECT 1" and returned as "(SELECT 1)"; an empty text gives "()".
    py::object body = velquor::owned(PyUnicode_Substring(stripped.ptr(), 0, length > 0 ? length - 1 : 0));
    return py::str("({})").format(body);
}

// A whole number loses its fraction; an int subclass (a bool, say) becomes the plain int it equals.
py::str to_str(py::object x) {
    // 3.0 rounds to 3.0, so it is equal and prints as "3"; 2.5 rounds to 2.0, so it stays "2.5";
    // NaN never equals itself and stays "nan".
    py::object rounded = builtin_round(x, 0);
    if (x.equal(rounded)) x = velquor::owned(PyNumber_Long(x.ptr()));
    return py::str(x);
}

py::str remove_double_whitespace(py::str text) {
    const py::str pair("  ");
    while (PyUnicode_Find(text.ptr(), pair.ptr(), 0, PY_SSIZE_T_MAX, 1) >= 0) text = replace(text, "  ", " ");
    return text;
}

py::str compress_text(py::handle text) {
    // Newlines turn into spaces before the collapsing: "a\n  b" gives "a   b", then "a b".
    return remove_double_whitespace(replace(call(exact_str(text, "text"), "strip"), "\n", " "));
}

py::str compress_sql_query(py::handle sql_query) { return compress_text(exact_str(sql_query, "sql_query")); }

// Every caller gets the one memoised set, so it is a frozenset: no caller can change another's.
py::frozenset A_to_Z_set() {
    // Built fresh on each call of the bare function; the lru_cache wrapper below makes it run only
    // once.
    py::set letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters.add(py::str(std::string(1, c)));
    return py::frozenset(letters);
}

void define_names(py::module_ m) {
    // T is constrained to exactly str or Iterable[str], the two shapes strip_upper takes.
    m.attr("T"_name) = type_var("T", velquor::type_handle(PyUnicode_Type), velquor::annotation(m, "Iterable[str]"));
}

void define_functions(py::module_ m) {
    m.def("_strip_upper", &_strip_upper, py::arg("s"), "`s` stripped of surrounding white space, upper-cased.");
    m.def("strip_upper", &strip_upper, py::arg("my_obj"), "A text stripped and upper-cased, or a list of such texts.");
    m.def("bool_to_str", &bool_to_str, py::arg("my_bool"), "\"TRUE\" or \"FALSE\" by the truth of the value.");
    m.def("str_to_bool", &str_to_bool, py::arg("my_str"), "True for \"TRUE\", False for \"FALSE\".");
    m.def("header", &header, py::arg("s"), "A column header: capitalised, underscores turned into spaces.");
    m.def("title", &title, py::arg("s"), "A title: underscores turned into spaces, then title-cased.");
    m.def("snake_case", &snake_case, py::arg("s"), "Lower-cased, spaces turned into underscores.");
    m.def("spaced_camel_case", &spaced_camel_case, py::arg("my_camel_case_str"), "A space before every capital but the first.");
    m.def("as_sql_subquery", &as_sql_subquery, py::arg("sql_query"), "A statement without its last character, in parentheses.");
    m.def("to_str", &to_str, py::arg("x"), "A number as text, without a fraction when it is whole.");
    m.def("compress_text", &compress_text, py::arg("text"), "The text on one line, with single spaces.");
    m.def("compress_sql_query", &compress_sql_query, py::arg("sql_query"), "A statement on one line, with single spaces.");
    py::cpp_function letters(&A_to_Z_set, py::name("A_to_Z_set"), py::scope(m), "The frozen set of the letters A to Z, built once.");
    // The cached function takes no arguments, so its cache holds a single entry and each call
    // returns the same frozenset.
    m.attr("A_to_Z_set"_name) = lru_cache()(letters);
    strip_upper_one = velquor::LateBound(m, "_strip_upper");
}

void export_entry_points(py::module_ m) {
    constexpr const char* signature = velquor::kTextFunctionSignature;
    // These five single-text conversions are also exported with one shared signature, each wrapped
    // by unary_entry_point.
    velquor::export_entry_point(m, "header", velquor::unary_entry_point<header>(), signature);
    velquor::export_entry_point(m, "title", velquor::unary_entry_point<title>(), signature);
    velquor::export_entry_point(m, "snake_case", velquor::unary_entry_point<snake_case>(), signature);
    velquor::export_entry_point(m, "compress_sql_query", velquor::unary_entry_point<compress_sql_query>(), signature);
    velquor::export_entry_point(m, "compress_text", velquor::unary_entry_point<compress_text>(), signature);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // The imports go first: define_names needs type_var and define_functions needs lru_cache.
    velquor::bind_imports(m, imports);
    m.doc() = "Text conversions: tickers, flags, titles, one-line statements.";
    define_names(m);
    define_functions(m);
    export_entry_points(m);
}
