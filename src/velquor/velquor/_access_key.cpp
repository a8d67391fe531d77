// The internal access key for the package's own Python code (its companions and tests).
#include "velquor/access_key.hpp"

using namespace velquor::literals;

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The internal access key that internal entry points require.";
    m.attr("INTERNAL_ACCESS_KEY"_name) = velquor::internal_access_key();
}
