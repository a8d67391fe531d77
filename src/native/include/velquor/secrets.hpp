// Secrets kept out of errors. The host's encoding and decoding errors hold the whole text they
// failed on, which for a password or a key is the secret itself; and an error's text that is shown to
// a user may quote a key or a connection string.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// Raises the UnicodeError `failure` holds again, with the same class, codec, position and reason,
// so the same message, holding only the characters it failed on, in place; the rest is blanked.
[[noreturn]] void raise_without_the_text(const py::error_already_set& failure);

// Runs `convert` on a secret; an encoding or decoding error leaves without the text it failed on.
template <typename Convert>
auto hiding_the_text(Convert&& convert) -> decltype(convert()) {
    try {
        return convert();
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_UnicodeEncodeError) && !failure.matches(PyExc_UnicodeDecodeError)) throw;
        raise_without_the_text(failure);
    }
}

// `text` (exactly a str) with every secret in it replaced by "******": the settings' keys and password
// suffix, the signed-in user's API key, every connection string whole (a run of the driver's `key=value`
// settings or a `postgresql://` URI, its values read as libpq reads them), and the password of any other
// URL (`scheme://user:password@`). Linear in the text's length. For error texts that reach a user's eyes.
py::str without_secrets(py::handle text);

}  // namespace velquor
