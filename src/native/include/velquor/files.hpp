// Files that readers must never see half written.
#pragma once
#include <functional>

#include "velquor/common.hpp"

namespace velquor {

// Replaces the file at `path` with `text`, written in the platform's default text encoding and
// line ends: the text goes to a temporary file in the same folder, which is then renamed over
// `path`. The new file gets the permissions an ordinary write would give it (0666 less the umask),
// so a bundle shared by the machine's accounts stays readable by them. A failure leaves the old
// file (or its absence) as it was and removes the temporary.
void replace_text_file(py::handle path, py::handle text);

// Replaces the file at `path` with what `write` puts into a temporary file of the same folder, whose
// path it is given; the name of the temporary ends in `suffix` (writers that pick their format by
// the extension need it). The temporary is then renamed over `path`; a failure of `write` leaves
// the old file (or its absence) as it was and removes the temporary.
void replace_file(py::handle path, const char* suffix, const std::function<void(py::handle)>& write);

}  // namespace velquor
