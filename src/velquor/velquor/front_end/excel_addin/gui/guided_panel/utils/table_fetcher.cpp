// table_fetcher: the service's lookup tables for the forms, with a saved copy of each for the days
// the service cannot be reached.
//
// A copy is a JSON document (column names, their types, the row index and every column's values), so
// that reading one back can never run code, whoever wrote the file. A decimal number, which JSON has
// no form for, is an object {"decimal": its text}; copies written before decimals were tagged read as
// they always did. Only the tables the request entry serves have a copy: no other name can steer a
// path out of the copies' folder.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/files.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"
#include "velquor/reference_tables.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kCopySuffix = "_df.json";

velquor::LateBound pickles_directory_name;  // PICKLES_DIRECTORY_NAME, read at each call
velquor::LateBound request_entry;           // _get, looked up at each call
py::handle logger;
py::handle decimal_class;
py::handle join_path, json_dumps, json_loads;
py::handle range_index, index_class, series, data_frame;

const velquor::Import imports[] = {
    velquor::Import::late("velquor.velquor.back_end._get", "_get", &request_entry),
    velquor::Import::late("velquor.velquor.front_end.excel_addin.gui.guided_panel.utils.pickles", "THIS_DIRECTORY_NAME",
                          &pickles_directory_name, "PICKLES_DIRECTORY_NAME"),
    velquor::Import::kept_only("decimal", "Decimal", &decimal_class),
    velquor::Import::kept_only("os.path", "join", &join_path),
    velquor::Import::kept_only("json", "dumps", &json_dumps),
    velquor::Import::kept_only("json", "loads", &json_loads),
    velquor::Import::kept_only("pandas", "RangeIndex", &range_index),
    velquor::Import::kept_only("pandas", "Index", &index_class),
    velquor::Import::kept_only("pandas", "Series", &series),
    velquor::Import::kept_only("pandas", "DataFrame", &data_frame),
};

py::str infer_pkl_file_path(py::handle table_name) {
    py::str name = velquor::exact_str(table_name, "table_name");
    velquor::require_reference_table(name);
    return join_path(pickles_directory_name.get(), name + py::str(kCopySuffix));
}

// The index as the copy holds it: a range by its bounds, any other index by its values and type.
py::dict encode_index(const py::object& index) {
    py::dict encoded;
    encoded["name"] = index.attr("name"_name);
    if (velquor::is_instance(index, range_index)) {
        encoded["range"] = py::make_tuple(index.attr("start"_name), index.attr("stop"_name), index.attr("step"_name));
    } else {
        encoded["dtype"] = py::str(index.attr("dtype"_name));
        encoded["values"] = index.attr("tolist"_name)();
    }
    return encoded;
}

py::object decode_index(const py::dict& encoded) {
    if (encoded.contains("range")) {
        py::object bounds = encoded["range"];
        return range_index(bounds[py::int_(0)], bounds[py::int_(1)], bounds[py::int_(2)],
                           py::arg("name") = encoded["name"]);
    }
    return index_class(encoded["values"], py::arg("dtype") = encoded["dtype"], py::arg("name") = encoded["name"]);
}

// The default of the JSON writer: called only for what JSON has no form for. Anything but a decimal
// (a date, say) fails the encoding, as the writer itself would.
py::dict encode_cell(py::handle cell) {
    if (!velquor::is_instance(cell, decimal_class))
        velquor::raise_formatted(PyExc_TypeError, "Object of type %s is not JSON serializable",
                                 Py_TYPE(cell.ptr())->tp_name);
    py::dict tagged;
    tagged["decimal"] = py::str(cell);
    return tagged;
}

// The object hook of the JSON reader; the document's own objects never have the one key "decimal".
py::object decode_object(py::dict object) {
    if (py::len(object) == 1 && object.contains("decimal")) return decimal_class(object["decimal"]);
    return object;
}

py::str encode_table(const py::object& table) {
    py::list dtypes, columns;
    for (py::handle item : table.attr("items"_name)()) {
        py::object column = item[py::int_(1)];
        dtypes.append(py::str(column.attr("dtype"_name)));
        columns.append(column.attr("tolist"_name)());
    }
    py::dict document;
    document["columns"] = table.attr("columns"_name).attr("tolist"_name)();
    document["columns_dtype"] = py::str(table.attr("columns"_name).attr("dtype"_name));
    document["dtypes"] = dtypes;
    document["index"] = encode_index(table.attr("index"_name));
    document["data"] = columns;
    return json_dumps(document, py::arg("default") = py::cpp_function(&encode_cell));
}

[[noreturn]] void refuse_damaged_copy(const char* problem) {
    velquor::raise_formatted(PyExc_ValueError, "damaged table copy: %s", problem);
}

// Every row of a copy is written out, so a copy never declares more rows than it has characters: a
// range index that does is damaged, and is refused before anything of that size is made.
void check_row_count(const py::object& index, Py_ssize_t document_length) {
    if (static_cast<Py_ssize_t>(py::len(index)) > document_length) refuse_damaged_copy("more rows than the file holds");
}

// Each column is a list of exactly one value per row: a scalar would be spread over every row.
void check_column(const py::object& values, const py::object& index) {
    if (!PyList_CheckExact(values.ptr()) || py::len(values) != py::len(index))
        refuse_damaged_copy("a column does not match the index");
}

py::object decode_table(const py::str& text) {
    py::dict document = json_loads(text, py::arg("object_hook") = py::cpp_function(&decode_object));
    py::object index = decode_index(document["index"]);
    check_row_count(index, static_cast<Py_ssize_t>(py::len(text)));
    py::dict columns;
    py::object dtypes = document["dtypes"];
    py::object data = document["data"];
    const auto width = py::len(document["columns"]);
    if (py::len(dtypes) != width || py::len(data) != width) refuse_damaged_copy("columns and types differ in number");
    for (size_t i = 0; i < width; ++i) {
        py::object values = data[py::int_(i)];
        check_column(values, index);
        columns[py::int_(i)] = series(values, py::arg("dtype") = dtypes[py::int_(i)], py::arg("index") = index);
    }
    py::object table = data_frame(columns, py::arg("index") = index);
    table.attr("columns"_name) = index_class(document["columns"], py::arg("dtype") = document["columns_dtype"]);
    return table;
}

py::object read_copy(const py::str& path) {
    py::object file = velquor::open_read_back(path, "r", py::str("utf-8"));
    py::str text;
    velquor::with_context(file, [&](py::handle opened) { text = opened.attr("read"_name)(); });
    return decode_table(text);
}

// The table is the caller's whatever happens to its copy: a failed save costs only the next fallback.
void save_copy(const py::str& path, const py::object& table) {
    py::object failure = velquor::error_of([&] { velquor::replace_text_file(path, encode_table(table)); });
    if (!failure) return;
    logger.attr("warning"_name)("The copy of a lookup table could not be saved at %s: %s", path, failure);
}

// Any failure to read the copy (interrupts included) gives the caller the service's own error, with
// the read's error as the one that was being handled when it came back. A copy that is there but
// cannot be read is said so once; the next table the service sends replaces it.
py::object read_copy_instead(const py::str& path, py::handle service_error) {
    py::object table;
    py::object read_error = velquor::error_of(
        [&] {
            velquor::HandlingScope handling(service_error);
            table = read_copy(path);
        },
        PyExc_BaseException);
    if (!read_error) return table;
    if (velquor::is_instance(read_error, PyExc_Exception) && !velquor::is_instance(read_error, PyExc_FileNotFoundError))
        velquor::warn_unreadable(logger, "copy of a lookup table", path, read_error);
    velquor::HandlingScope handling(read_error);
    velquor::raise(service_error);
}

py::object table_fetcher(py::handle table_name) {
    py::str path = infer_pkl_file_path(table_name);
    py::object table;
    py::object service_error = velquor::error_of([&] { table = request_entry(py::arg("table_name") = table_name); });
    if (service_error) table = read_copy_instead(path, service_error);
    save_copy(path, table);
    return table;
}

void define_functions(py::module_ m) {
    m.def("table_fetcher", &table_fetcher, py::arg("table_name"), py::pos_only(),
          "The lookup table from the service, or its saved copy when the service fails; the copy is then renewed.");
    m.def("_infer_pkl_file_path", &infer_pkl_file_path, py::arg("table_name"), py::pos_only(),
          "The path of the saved copy of a lookup table the service serves.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The service's lookup tables, with a saved copy of each to fall back on.";
    logger = velquor::keep(velquor::module_logger(m));
    define_functions(m);
}
