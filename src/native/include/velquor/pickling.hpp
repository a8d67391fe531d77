// The fixed refusal of pickling and copying, for every kind of class of the package.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

inline constexpr const char* kNotPicklable = "no default __reduce__ due to non-trivial __cinit__";

// Gives `cls` (an extension type, a pybind11 class or a built class) `__reduce__` and
// `__reduce_ex__` methods that raise TypeError with the fixed text.
void refuse_pickling(py::handle cls);

}  // namespace velquor
