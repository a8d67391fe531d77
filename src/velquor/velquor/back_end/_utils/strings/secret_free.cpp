// secret_free: the one way to make an error's text fit for a user's eyes, for the windows written in
// Python; the compiled modules call the same helper directly.
#include "velquor/secrets.hpp"

namespace {
void define_without_secrets(py::module_ m) {
    m.def("without_secrets", &velquor::without_secrets, py::arg("text"),
          "`text` with every key, password suffix and connection string in it replaced by \"******\".");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Texts with the package's secrets masked, for what a user is shown.";
    define_without_secrets(m);
}
