// The text functions that text_kit (module ...forecast_book._utils.text_kit) exports as C entry
// points: `header`, `title`, `snake_case`, `compress_sql_query` and `compress_text`.
//
//     auto* header = velquor::import_entry_point_as<velquor::TextFunction>(
//         velquor::kTextKitModule, "header", velquor::kTextFunctionSignature);
//     PyObject* text = header(cell);  // new reference, or nullptr with the Python error set
#pragma once
#include "velquor/common.hpp"

namespace velquor {

inline constexpr const char* kTextKitModule = "velquor.velquor.back_end.forecast_book._utils.text_kit";

// New reference to the converted text of `text` (exactly a str); nullptr with the error set.
using TextFunction = PyObject*(PyObject* text);
inline constexpr const char* kTextFunctionSignature = "PyObject *(PyObject *)";

}  // namespace velquor
