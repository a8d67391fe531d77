#include "velquor/secrets.hpp"

#include <string>

#include <pybind11/gil_safe_call_once.h>

#include "velquor/argcheck.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"

namespace velquor {

void raise_without_the_text(const py::error_already_set& failure) {
    py::object error = failure.value();
    py::object text = error.attr("object"_name);
    const auto start = error.attr("start"_name).cast<Py_ssize_t>();
    const auto end = error.attr("end"_name).cast<Py_ssize_t>();
    py::object blank = PyBytes_Check(text.ptr()) ? py::object(py::bytes("\0", 1)) : py::object(py::str("\0", 1));
    auto repeated = [&](Py_ssize_t times) { return owned(PySequence_Repeat(blank.ptr(), times)); };
    py::object failed = owned(PySequence_GetSlice(text.ptr(), start, end));
    py::object kept = owned(PySequence_Concat(repeated(start).ptr(), failed.ptr()));
    kept = owned(PySequence_Concat(kept.ptr(), repeated(py::len(text) - end).ptr()));
    raise(py::type::of(error)(error.attr("encoding"_name), kept, start, end, error.attr("reason"_name)));
}

namespace {
constexpr const char* kMask = "******";
// The settings members that hold a secret; read at each call, since sign-in changes them.
constexpr const char* kSecretSettings[] = {"_api_key", "COMMUNITY_API_KEY", "DATABASE_PASSWORD_SUFFIX", "CIPHER_KEY"};

// Every part of a connection string tells something the service keeps to itself (its sealed address, the
// user, the database, the certificate's place), so a connection string is masked whole, in its two forms:
// a `postgresql://` URI up to the next blank or quote, and a run of the driver's `key=value` settings
// (values bare, or quoted with backslash escapes). Any other URL that carries a password,
// `scheme://user:password@`, loses the password.
//
// Every pattern starts only where a word starts and reads each character a bounded number of times, so
// masking stays linear in the text's length: that is why a quoted value is read for at most 1024 characters.
constexpr const char* kSettingKeys =
    "hostaddr|host|port|dbname|user|password|passfile|require_auth|channel_binding|connect_timeout|"
    "client_encoding|options|application_name|fallback_application_name|keepalives_idle|keepalives_interval|"
    "keepalives_count|keepalives|tcp_user_timeout|replication|gssencmode|gsslib|gssdelegation|sslmode|requiressl|"
    "sslnegotiation|sslcompression|sslcertmode|sslcert|sslkeylogfile|sslkey|sslpassword|sslrootcert|sslcrldir|"
    "sslcrl|sslsni|requirepeer|ssl_min_protocol_version|ssl_max_protocol_version|krbsrvname|service|"
    "target_session_attrs|load_balance_hosts";

std::string settings_run_pattern() {
    const std::string setting =
        std::string(R"((?<!\w)(?:)") + kSettingKeys + R"()\s*=\s*(?:'(?:[^'\\\n]|\\.){0,1024}'|'?[^\s'"]*))";
    return "(?i)" + setting + R"((?:\s+)" + setting + ")*";
}

// Pairs of a compiled pattern and its replacement, in the order they apply; compiled once. Compiling runs
// Python code, which may let another thread in: a plain static would then deadlock on its own guard.
py::handle connection_string_patterns() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::handle> patterns;
    return patterns.call_once_and_store_result([] {
        py::object compile = imported("re", "compile");
        py::list compiled;
        compiled.append(py::make_tuple(compile(R"((?i)(?<!\w)postgres(?:ql)?://[^\s'"`]*)"), kMask));
        compiled.append(py::make_tuple(compile(settings_run_pattern()), kMask));
        compiled.append(py::make_tuple(compile(R"(((?<!\w)\w+://[^\s:/@]*:)[^\s/@]+@)"), R"(\1******@)"));
        return keep(compiled);
    }).get_stored();
}

py::str masked_connection_strings(py::str text) {
    for (py::handle entry : connection_string_patterns())
        text = entry[py::int_(0)].attr("sub"_name)(entry[py::int_(1)], text);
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
        masked = masked.attr("replace"_name)(secret, kMask);
    }
    return masked_connection_strings(masked);
}

}  // namespace velquor
