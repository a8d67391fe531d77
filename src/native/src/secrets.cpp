#include "velquor/secrets.hpp"

#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"

namespace velquor {

void raise_without_the_text(const py::error_already_set& failure) {
    py::object error = failure.value();
    py::object text = error.attr("object");
    const auto start = error.attr("start").cast<Py_ssize_t>();
    const auto end = error.attr("end").cast<Py_ssize_t>();
    py::object blank = PyBytes_Check(text.ptr()) ? py::object(py::bytes("\0", 1)) : py::object(py::str("\0", 1));
    auto repeated = [&](Py_ssize_t times) { return owned(PySequence_Repeat(blank.ptr(), times)); };
    py::object failed = owned(PySequence_GetSlice(text.ptr(), start, end));
    py::object kept = owned(PySequence_Concat(repeated(start).ptr(), failed.ptr()));
    kept = owned(PySequence_Concat(kept.ptr(), repeated(py::len(text) - end).ptr()));
    raise(py::type::of(error)(error.attr("encoding"), kept, start, end, error.attr("reason")));
}

namespace {
constexpr const char* kMask = "******";
// The settings members that hold a secret; read at each call, since sign-in changes them.
constexpr const char* kSecretSettings[] = {"_api_key", "COMMUNITY_API_KEY", "DATABASE_PASSWORD_SUFFIX", "CIPHER_KEY"};

// A connection string's password: libpq's `password=value` (quoted or bare) and a URL's `user:password@`.
// The scheme starts only where a word starts: tried at every letter of a long word, `\w+` would make the
// search quadratic in the text's length.
constexpr const char* kPasswordPatterns[][2] = {
    {R"((?i)(\bpassword\s*=\s*)(?:'(?:[^'\\]|\\.)*'|[^\s'"]+))", R"(\1******)"},
    {R"(((?<!\w)\w+://[^\s:/@]*:)[^\s/@]+@)", R"(\1******@)"},
};

py::str masked_connection_passwords(py::str text) {
    py::object substitute = imported("re", "sub");
    for (const auto& [pattern, replacement] : kPasswordPatterns) text = substitute(pattern, replacement, text);
    return text;
}
}  // namespace

py::str without_secrets(py::handle text) {
    py::str masked = exact_str(text, "text");
    py::object settings = imported("velquor.velquor.back_end.api_config", "APIConfig");
    for (const char* name : kSecretSettings) {
        py::object secret = py::getattr(settings, name, py::none());
        // An empty secret would match between every two characters.
        if (!PyUnicode_Check(secret.ptr()) || py::len(secret) == 0) continue;
        masked = masked.attr("replace")(secret, kMask);
    }
    return masked_connection_passwords(masked);
}

}  // namespace velquor
