// Precompiled once, reused by every module (see CMakeLists.txt).
#pragma once
// The helper layer's first header, as in every unit: pybind11's calls of the C API reach its parking forms.
#include "velquor/common.hpp"

#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <vector>
