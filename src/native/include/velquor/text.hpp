// Texts and bytes between Python and C++: UTF-8 views, strict decoding, tests on a text's
// characters, and byte strings put together without extra copies through Python.
#pragma once
#include <initializer_list>
#include <string_view>

#include "velquor/common.hpp"

namespace velquor {

// UTF-8 view of an exact str, valid while the str lives; a text without a UTF-8 form (a lone
// surrogate) raises UnicodeEncodeError.
std::string_view utf8(py::handle s);

// The text that the UTF-8 bytes `data` (exactly bytes) hold, decoded strictly.
py::str decode_utf8(py::handle data);

// The one way to test a str's characters: `part in text`, `text.startswith(prefix)`,
// `text.endswith(suffix)` and `text == other`, compared as code points. `text` must be a str
// (exactly or a subclass); the other operand is ASCII or UTF-8 text.
bool contains(py::handle text, const char* part);
bool starts_with(py::handle text, const char* prefix);
bool ends_with(py::handle text, const char* suffix);
bool equals(py::handle text, const char* other);

// The bytes of a bytes object, valid while it lives.
std::string_view bytes_view(py::handle bytes);

// The pieces one after another, as one bytes object.
py::bytes join_bytes(std::initializer_list<std::string_view> pieces);

}  // namespace velquor
