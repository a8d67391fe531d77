#include "velquor/secrets.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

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

// A part of the text that goes, replaced by one mask.
struct Span {
    Py_ssize_t start, end;
};

// Every part of a connection string tells something the service keeps to itself (its sealed address, the
// user, the database, the certificate's place), so a connection string is masked whole, in its two forms:
// a `postgresql://` URI, and a run of the driver's `key=value` settings. Any other URL that carries a
// password, `scheme://user:password@`, loses the password.
//
// The keys the driver knows, sorted for the binary search.
constexpr std::string_view kSettingKeys[] = {
    "application_name", "channel_binding", "client_encoding", "connect_timeout", "dbname",
    "fallback_application_name", "gssdelegation", "gssencmode", "gsslib", "host", "hostaddr", "keepalives",
    "keepalives_count", "keepalives_idle", "keepalives_interval", "krbsrvname", "load_balance_hosts", "options",
    "passfile", "password", "port", "replication", "require_auth", "requirepeer", "requiressl", "service",
    "ssl_max_protocol_version", "ssl_min_protocol_version", "sslcert", "sslcertmode", "sslcompression",
    "sslcrl", "sslcrldir", "sslkey", "sslkeylogfile", "sslmode", "sslnegotiation", "sslpassword",
    "sslrootcert", "sslsni", "target_session_attrs", "tcp_user_timeout", "user"};
static_assert(std::is_sorted(std::begin(kSettingKeys), std::end(kSettingKeys)));
constexpr std::size_t kLongestSettingKey = 25;  // fallback_application_name

// Python's `\w` and `\s`, which tell where a word starts and what separates settings.
bool is_word(Py_UCS4 c) {
    if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return Py_UNICODE_ISALNUM(c);
}
bool is_blank(Py_UCS4 c) { return Py_UNICODE_ISSPACE(c); }
// libpq's own blanks (C isspace): the only characters that end a bare value.
bool ends_bare_value(Py_UCS4 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// What a text may wrap a connection string in: "dsn='host=db password=p' rejected".
bool is_quote(Py_UCS4 c) { return c == '\'' || c == '"' || c == '`'; }
Py_UCS4 ascii_lower(Py_UCS4 c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The connection strings of a text, found in one hand-written pass over its characters as the host stores
// them (one, two or four bytes each).
//
// Where a value ends is read as libpq reads it, since a value that ended sooner here than there would leave
// its tail in sight: a bare value runs to the next ASCII blank (a no-break space is part of it) and a
// backslash takes the next character into it, whatever it is (a quote, a blank); a quoted value runs to its
// closing quote, across blanks and lines, with the same escapes, however long it is; one that is never
// closed takes the rest of the text. libpq takes the user and password of a URI up to the first `@` before
// a `/`, blanks and quotes included.
//
// The pass goes left to right: each start (a word's first character) is tried once, a value is read once,
// and after a mask the pass goes on past it, so masking stays linear in the text's length.
template <typename Char>
class ConnectionStrings {
public:
    ConnectionStrings(const Char* text, Py_ssize_t size) : text_(text), size_(size) {}

    void add_spans(std::vector<Span>& spans) const {
        for (Py_ssize_t at = 0; at < size_;) {
            // Every form starts where a word starts.
            if (!is_word(text_[at]) || (at > 0 && is_word(text_[at - 1]))) {
                ++at;
            } else if (auto uri = uri_at(at)) {
                spans.push_back(*uri);
                at = std::max(uri->end, at + 1);
            } else if (auto run = settings_run_at(at)) {
                spans.push_back(*run);
                at = std::max(run->end, at + 1);
            } else if (auto password = url_password_at(at)) {
                spans.push_back(*password);
                at = password->end + 1;  // past the `@`
            } else {
                ++at;
            }
        }
    }

private:
    // A value read: where it ends, and where its mask ends (before a closing quote of the text's own).
    struct Value {
        Py_ssize_t end, masked_end;
    };

    // The characters from `at` are `word`, ASCII letters compared without case.
    bool matches(Py_ssize_t at, std::string_view word) const {
        if (size_ - at < static_cast<Py_ssize_t>(word.size())) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (ascii_lower(text_[at + i]) != static_cast<Py_UCS4>(word[i])) return false;
        return true;
    }

    Py_ssize_t past_blanks(Py_ssize_t at) const {
        while (at < size_ && is_blank(text_[at])) ++at;
        return at;
    }

    // The quote that the text opened just before `start`, if any: a bare value that ends with it (and
    // nothing of a word after it) is closed there, so "dsn='... password=p' rejected" keeps its quotes.
    Py_UCS4 wrapping_quote(Py_ssize_t start) const {
        return start > 0 && is_quote(text_[start - 1]) ? text_[start - 1] : 0;
    }

    // A bare value from `at` to the next ASCII blank; `escapes`: a backslash takes the next character in.
    Value bare_value(Py_ssize_t at, bool escapes, Py_UCS4 wrapper) const {
        Py_ssize_t last_quote = -1, last_word = -1;
        while (at < size_ && !ends_bare_value(text_[at])) {
            const Py_UCS4 c = text_[at];
            if (escapes && c == '\\') {
                last_word = at;  // whatever it escapes is the value's, never a closing quote
                at = std::min(at + 2, size_);
                continue;
            }
            if (c == wrapper) last_quote = at;
            else if (is_word(c)) last_word = at;
            ++at;
        }
        return {at, last_quote > last_word ? last_quote : at};
    }

    // A quoted value from its opening quote at `at`: to its closing quote, or to the end of the text.
    Value quoted_value(Py_ssize_t at) const {
        for (++at; at < size_; ++at) {
            if (text_[at] == '\\') ++at;
            else if (text_[at] == '\'') return {at + 1, at + 1};
        }
        return {size_, size_};
    }

    // `postgres://` or `postgresql://` and all that follows up to an ASCII blank (past the user and password).
    std::optional<Span> uri_at(Py_ssize_t start) const {
        if (!matches(start, "postgres")) return std::nullopt;
        Py_ssize_t at = start + 8;
        if (matches(at, "ql")) at += 2;
        if (!matches(at, "://")) return std::nullopt;
        at += 3;
        // The user and password, as libpq finds them; a line's end stops the look, so that a URI without
        // them does not take the lines after it up to someone's mail address.
        Py_ssize_t credentials = at;
        while (credentials < size_ && text_[credentials] != '@' && text_[credentials] != '/' &&
               text_[credentials] != '\n' && text_[credentials] != '\r')
            ++credentials;
        if (credentials < size_ && text_[credentials] == '@') at = credentials + 1;
        return Span{start, bare_value(at, false, wrapping_quote(start)).masked_end};
    }

    // One `key=value` setting from `at`, with a key the driver knows.
    std::optional<Value> setting_at(Py_ssize_t at, Py_UCS4 wrapper) const {
        char key[kLongestSettingKey];
        std::size_t length = 0;
        for (; at < size_ && ((text_[at] >= 'a' && text_[at] <= 'z') || (text_[at] >= 'A' && text_[at] <= 'Z') ||
                              text_[at] == '_');
             ++at) {
            if (length == kLongestSettingKey) return std::nullopt;
            key[length++] = static_cast<char>(ascii_lower(text_[at]));
        }
        if (!std::binary_search(std::begin(kSettingKeys), std::end(kSettingKeys), std::string_view(key, length)))
            return std::nullopt;
        at = past_blanks(at);
        if (at == size_ || text_[at] != '=') return std::nullopt;
        at = past_blanks(at + 1);
        return at < size_ && text_[at] == '\'' ? quoted_value(at) : bare_value(at, true, wrapper);
    }

    // Settings one after another, separated by blanks.
    std::optional<Span> settings_run_at(Py_ssize_t start) const {
        const Py_UCS4 wrapper = wrapping_quote(start);
        std::optional<Value> last = setting_at(start, wrapper);
        if (!last) return std::nullopt;
        for (;;) {
            const Py_ssize_t next = past_blanks(last->end);
            if (next == last->end) break;
            std::optional<Value> setting = setting_at(next, wrapper);
            if (!setting) break;
            last = setting;
        }
        return Span{start, last->masked_end};
    }

    // The password of `scheme://user:password@` (a word, then neither blanks nor `:/@` in the user, nor
    // blanks and `/@` in the password).
    std::optional<Span> url_password_at(Py_ssize_t at) const {
        const Py_ssize_t scheme = at;
        while (at < size_ && is_word(text_[at])) ++at;
        if (at == scheme || !matches(at, "://")) return std::nullopt;
        for (at += 3; at < size_ && !is_blank(text_[at]) && text_[at] != ':' && text_[at] != '/' && text_[at] != '@';)
            ++at;
        if (at == size_ || text_[at] != ':') return std::nullopt;
        const Py_ssize_t password = ++at;
        while (at < size_ && !is_blank(text_[at]) && text_[at] != '/' && text_[at] != '@') ++at;
        if (at == password || at == size_ || text_[at] != '@') return std::nullopt;
        return Span{password, at};
    }

    const Char* text_;
    Py_ssize_t size_;
};

void add_connection_string_spans(py::handle text, std::vector<Span>& spans) {
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    switch (PyUnicode_KIND(text.ptr())) {
        case PyUnicode_1BYTE_KIND:
            ConnectionStrings(static_cast<const Py_UCS1*>(data), size).add_spans(spans);
            break;
        case PyUnicode_2BYTE_KIND:
            ConnectionStrings(static_cast<const Py_UCS2*>(data), size).add_spans(spans);
            break;
        default:
            ConnectionStrings(static_cast<const Py_UCS4*>(data), size).add_spans(spans);
            break;
    }
}

// Every place where one of the settings' secrets stands, overlapping places too: where one secret is a
// part of another, or two overlap, the masks join, so no secret leaves a piece of itself beside the mask
// of another (replacing "abc" before "abcdef" would have left "def").
void add_secret_spans(py::handle text, std::vector<Span>& spans) {
    py::object settings = imported("velquor.velquor.back_end.api_config", "APIConfig");
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    for (const char* name : kSecretSettings) {
        py::object secret = py::getattr(settings, name, py::none());
        // An empty secret would match between every two characters.
        if (!PyUnicode_Check(secret.ptr()) || PyUnicode_GET_LENGTH(secret.ptr()) == 0) continue;
        const Py_ssize_t length = PyUnicode_GET_LENGTH(secret.ptr());
        for (Py_ssize_t from = 0;;) {
            const Py_ssize_t found = PyUnicode_Find(text.ptr(), secret.ptr(), from, size, 1);
            if (found == -2) raise_pending();
            if (found < 0) break;
            spans.push_back({found, found + length});
            from = found + 1;
        }
    }
}

// `text` with each group of overlapping spans replaced by one mask; spans that only touch keep a mask each.
py::str masked(py::str text, std::vector<Span>& spans) {
    if (spans.empty()) return text;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    py::str mask(kMask);
    py::list pieces;
    Py_ssize_t kept_from = 0;
    for (std::size_t i = 0; i < spans.size();) {
        const Py_ssize_t start = spans[i].start;
        Py_ssize_t end = spans[i].end;
        for (++i; i < spans.size() && spans[i].start < end; ++i) end = std::max(end, spans[i].end);
        if (start > kept_from) pieces.append(owned(PyUnicode_Substring(text.ptr(), kept_from, start)));
        pieces.append(mask);
        kept_from = end;
    }
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    if (kept_from < size) pieces.append(owned(PyUnicode_Substring(text.ptr(), kept_from, size)));
    return py::str("").attr("join"_name)(pieces);
}
}  // namespace

py::str without_secrets(py::handle text) {
    py::str plain = exact_str(text, "text");
    std::vector<Span> spans;
    add_secret_spans(plain, spans);
    add_connection_string_spans(plain, spans);
    return masked(plain, spans);
}

}  // namespace velquor
