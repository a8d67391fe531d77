// Texts between Python and C++: UTF-8 views and strict decoding.
#pragma once
#include <string_view>

#include "velquor/common.hpp"

namespace velquor {

// UTF-8 view of an exact str, valid while the str lives; a text without a UTF-8 form (a lone
// surrogate) raises UnicodeEncodeError.
std::string_view utf8(py::handle s);

// The text that the UTF-8 bytes `data` (exactly bytes) hold, decoded strictly.
py::str decode_utf8(py::handle data);

}  // namespace velquor
