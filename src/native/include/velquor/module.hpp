// What a module knows about itself: its logger, its folder, and its late-bound globals.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>

#include "velquor/common.hpp"

namespace velquor {

// logging.getLogger(<module's dotted name>).
py::object module_logger(py::module_ m);

// The folder of the shared object this code was linked into. Valid during module
// initialisation, before the import system sets `__file__`.
std::string module_folder();

// `module_folder()` made absolute by the host (`os.path.abspath`): the folder a module names as
// its own `THIS_DIRECTORY_NAME`, where the data files installed beside it lie.
py::str this_directory_name();

// `os.path.join(this_directory_name(), file_name)`: a data file installed beside the module.
py::str this_directory_file(const char* file_name);

// The one way a module names its folder and the data files beside it: `THIS_DIRECTORY_NAME` and
// one constant per file (name -> file name), each set on `m` and declared `Final[str]`.
void define_directory_constants(py::module_ m,
                                std::initializer_list<std::pair<const char*, const char*>> files = {});

// Seconds on the monotonic clock, for ages and pacing: a step of the wall clock must move neither.
double monotonic_seconds();

// A module global looked up at each call, so that callers and tests can replace it.
class LateBound {
public:
    LateBound() = default;
    LateBound(py::module_ m, const char* name) : module_(keep(std::move(m))), name_(name) {}
    py::object get() const { return module_.attr(name_); }
    template <typename... Args>
    py::object operator()(Args&&... args) const {
        return get()(std::forward<Args>(args)...);
    }

private:
    py::handle module_;
    const char* name_ = nullptr;
};

}  // namespace velquor
