#include "velquor/files.hpp"

#include "velquor/raising.hpp"

#include <fcntl.h>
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

}  // namespace velquor
