// The internal access key: internal entry points refuse every caller that does not present it.
#pragma once
#include <string_view>

#include "velquor/common.hpp"

namespace velquor {

// 44 characters of the URL-safe base-64 alphabet; the same for every module of the package.
inline constexpr std::string_view kInternalAccessKey = "67yr2ZOb_nNwX2X60HNAxwCL9Bp-Yc27QaV-iLEZ9sqP";

// The key as a Python str.
py::str internal_access_key();

// Raises SilentDenialFault("Wrong access key.") unless `key` is the internal access key.
// `key` must already be known to be an exact str.
void validate_access_key(py::handle key);

}  // namespace velquor
