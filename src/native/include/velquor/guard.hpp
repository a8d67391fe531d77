// The one way from a C++ exception to a Python error. Every C slot, entry point and `with` body
// goes through `translate_current_exception`, so one throw gives one Python error wherever it
// happens, the same one a pybind11-bound function gives for it:
//   - py::error_already_set: the Python error it holds, restored;
//   - pybind11's builtin exceptions (py::value_error, py::type_error, py::index_error,
//     py::key_error, py::stop_iteration, ...): their own Python type;
//   - std::bad_alloc: MemoryError; the standard library's other exceptions as pybind11 maps them;
//   - anything else: RuntimeError.
// The translation itself is pybind11's `detail::try_translate_exceptions`, an internal as pybind11
// 3.1.0 has it (the version pinned in constraints.txt and pyproject.toml): guard.cpp does not compile
// against another version, and the test of the pinned internals fails if the translation changes.
// Check both before moving the pin.
#pragma once
#include <type_traits>
#include <utility>

#include "velquor/common.hpp"

namespace velquor {

// Makes the exception being caught the pending Python error. Call it only inside a catch block.
void translate_current_exception();

// What a C API function returns on failure: nullptr for an object, -1 for a status, a hash or a size.
template <typename R>
constexpr R c_api_failure() {
    static_assert(std::is_pointer_v<R> || std::is_signed_v<R>, "a C slot returns an object or a signed status");
    if constexpr (std::is_pointer_v<R>) return nullptr;
    else return static_cast<R>(-1);
}

// Runs the body of a C slot, method or entry point: an exception leaves it as the pending Python
// error, and the function returns `failure`, by default the C API's failure value for its type.
template <typename F, typename R = std::invoke_result_t<F>>
R guarded(F&& body, R failure = c_api_failure<R>()) {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        translate_current_exception();
    }
    return failure;
}

// Runs `body` where only Python errors may leave: any other C++ exception leaves as the
// py::error_already_set of the Python error it becomes.
template <typename F>
decltype(auto) run_as_python(F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (py::error_already_set&) {
        throw;
    } catch (...) {
        translate_current_exception();
        throw py::error_already_set();
    }
}

}  // namespace velquor
