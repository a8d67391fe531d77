// Files that readers must never see half written.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// Replaces the file at `path` with `text`, written in the platform's default text encoding and
// line ends: the text goes to a temporary file in the same folder, which is then renamed over
// `path`. A failure leaves the old file (or its absence) as it was and removes the temporary.
void replace_text_file(py::handle path, py::handle text);

}  // namespace velquor
