// Files that readers must never see half written, and files the package reads back, which may be
// damaged or be something else than a file.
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

// `open(path, mode, encoding=encoding)` ("r" or "rb") for a file the package reads back: the raw-results
// cache, a table copy, the snooze file, the stored sign-in. Only a regular file (or a link to one) is
// opened; anything else at the path is refused as a damaged file, IsADirectoryError for a folder and
// shutil's SpecialFileError for the others (a named pipe, a device, a socket), and the call never
// waits on it: a pipe's open would wait for a writer that never comes. The saves replace such a thing
// by renaming a new file over it, which never opens it either.
py::object open_read_back(py::handle path, const char* mode, py::handle encoding = py::none());

// The one warning for a file read back that cannot be used: "Ignoring the unreadable <what> <path>
// (<error's class>)", then "; <outcome>" when one is given. A decoder's error gives its position too,
// never its text: that quotes the file, bytes and all, and a damaged file can be of any size.
void warn_unreadable(py::handle logger, const char* what, py::handle path, py::handle error,
                     const char* outcome = nullptr);

}  // namespace velquor
