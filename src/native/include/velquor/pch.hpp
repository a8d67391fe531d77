// Precompiled once, reused by every module (see CMakeLists.txt).
#pragma once
#include <pybind11/pybind11.h>

#include "velquor/calls.hpp"

#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <vector>
