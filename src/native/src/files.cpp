#include "velquor/files.hpp"

#include "velquor/imports.hpp"
#include "velquor/raising.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquor {

namespace {
// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(py::object path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_) return;
        if (interpreter_finalizing()) {
            static_cast<void>(path_.release());
            return;
        }
        // Cleanup must not mask the error that brought us here.
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        try {
            py::module_::import("os").attr("unlink"_name)(path_);
        } catch (py::error_already_set&) {
        }
        PyErr_Restore(type, value, traceback);
    }
    const py::object& path() const { return path_; }
    void release() { path_ = py::object(); }

private:
    py::object path_;
};

struct CreatedFile {
    int descriptor;
    py::object path;
};

// The error of creating the temporary, told of the file the caller asked for: the temporary's
// name is ours, the caller has never heard of it.
[[noreturn]] void raise_for_target(const py::error_already_set& caught, py::handle path) {
    py::object error = caught.value();
    py::object renamed = py::reinterpret_borrow<py::object>(PyExc_OSError)(error.attr("errno"_name), error.attr("strerror"_name), path);
    raise_from_none(renamed);
}

// A new file of a fresh name in `folder`, opened for writing, in place of `path`. It is created
// with mode 0666, so the kernel gives it what the umask (and any default ACL) leaves, as for an
// ordinary write; O_EXCL makes it ours alone, never a file or link that was already there.
CreatedFile create_beside(const py::module_& os, py::handle path, const py::object& folder, const py::object& name,
                          const char* suffix = "") {
    py::object random_bytes = os.attr("urandom"_name);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    for (int attempt = 0;; ++attempt) {
        py::object candidate = os.attr("path"_name).attr("join"_name)(
            folder, py::str(".{}.{}.tmp{}").format(name, random_bytes(8).attr("hex"_name)(), suffix));
        try {
            const int descriptor = os.attr("open"_name)(candidate, flags, 0666).cast<int>();
            return {descriptor, candidate};
        } catch (py::error_already_set& e) {
            // Another writer's temporary of the same name: draw again, a bounded number of times.
            if (e.matches(PyExc_FileExistsError) && attempt < 99) continue;
            if (e.matches(PyExc_OSError)) raise_for_target(e, path);
            throw;
        }
    }
}

// Whether an `os.stat_result` is that of a regular file.
bool is_regular_file(const py::object& status) {
    return S_ISREG(status.attr("st_mode"_name).cast<unsigned long>());
}

// What open() says of a folder, and shutil's word for the rest, which copyfile gives a named pipe.
[[noreturn]] void refuse_irregular_file(py::handle path, const py::object& status) {
    py::object name = owned(PyOS_FSPath(path.ptr()));  // as open() names it: a text, not a Path
    if (S_ISDIR(status.attr("st_mode"_name).cast<unsigned long>())) {
        errno = EISDIR;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
        raise_pending();
    }
    raise(imported("shutil", "SpecialFileError")(py::str("`{}` is not a regular file").format(name)));
}

// The opener that open_read_back gives io.open, which hands it the path and its flags and owns the
// descriptor it returns. The path is looked at first, so that a device there is not even opened.
// Something else can take the file's place between that look and the open: O_NONBLOCK keeps the open
// of a pipe from waiting for a writer, O_NOCTTY keeps a terminal from becoming ours, and the opened
// descriptor is looked at again before anything is read from it.
int open_regular_file(py::handle path, int flags) {
    py::module_ os = py::module_::import("os");
    py::object status = os.attr("stat"_name)(path);
    if (!is_regular_file(status)) refuse_irregular_file(path, status);
    const int descriptor = os.attr("open"_name)(path, flags | O_NONBLOCK | O_NOCTTY).cast<int>();
    try {
        py::object opened = os.attr("fstat"_name)(descriptor);
        if (!is_regular_file(opened)) refuse_irregular_file(path, opened);
        os.attr("set_blocking"_name)(descriptor, true);
    } catch (ThreadExit&) {
        throw;
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    return descriptor;
}

// The error's class, and where a decoder stopped: the position is all of its text that is not the
// file's own bytes.
py::str failure_summary(py::handle error) {
    py::str kind = py::type::of(error).attr("__qualname__"_name);
    if (is_instance(error, PyExc_UnicodeDecodeError))
        return py::str("{} at byte {}").format(kind, error.attr("start"_name).cast<Py_ssize_t>());
    if (is_instance(error, imported("json", "JSONDecodeError")))
        return py::str("{} at line {} column {} (char {})")
            .format(kind, error.attr("lineno"_name).cast<Py_ssize_t>(), error.attr("colno"_name).cast<Py_ssize_t>(),
                    error.attr("pos"_name).cast<Py_ssize_t>());
    return kind;
}

// The descriptor as a text file object; the descriptor is closed if that fails.
py::object open_text(const py::module_& os, int descriptor) {
    try {
        return os.attr("fdopen"_name)(descriptor, "w");
    } catch (ThreadExit&) {
        throw;
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}
}  // namespace

void replace_text_file(py::handle path, py::handle text) {
    py::module_ os = py::module_::import("os");
    py::object folder = os.attr("path"_name).attr("dirname"_name)(os.attr("path"_name).attr("abspath"_name)(path));
    py::object name = os.attr("path"_name).attr("basename"_name)(path);
    CreatedFile created = create_beside(os, path, folder, name);
    TemporaryFile temporary(created.path);
    {
        py::object file = open_text(os, created.descriptor);
        try {
            file.attr("write"_name)(text);
            file.attr("flush"_name)();
            os.attr("fsync"_name)(file.attr("fileno"_name)());
        } catch (py::error_already_set&) {
            file.attr("close"_name)();
            throw;
        }
        file.attr("close"_name)();
    }
    os.attr("replace"_name)(temporary.path(), path);
    temporary.release();
}

void replace_file(py::handle path, const char* suffix, const std::function<void(py::handle)>& write) {
    py::module_ os = py::module_::import("os");
    py::object folder = os.attr("path"_name).attr("dirname"_name)(os.attr("path"_name).attr("abspath"_name)(path));
    py::object name = os.attr("path"_name).attr("basename"_name)(path);
    CreatedFile created = create_beside(os, path, folder, name, suffix);
    ::close(created.descriptor);
    TemporaryFile temporary(created.path);
    write(temporary.path());
    os.attr("replace"_name)(temporary.path(), path);
    temporary.release();
}

py::object open_read_back(py::handle path, const char* mode, py::handle encoding) {
    // Any other mode would let the opener create or truncate the file.
    if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0)
        raise_formatted(PyExc_ValueError, "a file read back opens with mode 'r' or 'rb', not '%.20s'", mode);
    py::cpp_function opener(&open_regular_file, py::name("open_regular_file"));
    return imported("io", "open")(path, mode, py::arg("encoding") = encoding, py::arg("opener") = opener);
}

void warn_unreadable(py::handle logger, const char* what, py::handle path, py::handle error, const char* outcome) {
    py::str summary = failure_summary(error);
    if (outcome == nullptr)
        logger.attr("warning"_name)("Ignoring the unreadable %s %s (%s)", what, path, summary);
    else
        logger.attr("warning"_name)("Ignoring the unreadable %s %s (%s); %s", what, path, summary, outcome);
}

}  // namespace velquor
