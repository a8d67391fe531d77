// _release_catalog: the package's released versions, newest first, from the package index's JSON
// document of the package.
#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kReleasesPath = "/pypi/velquor/json";
// The add-in asks at start-up: a slow index may cost it a few seconds, never more.
constexpr double kConnectTimeout = 3.05;
constexpr double kReadTimeout = 4.0;

velquor::LateBound sessions_wrapper_class;  // SessionsWrapper, looked up at each request
py::handle api_config;
py::handle version_class;  // packaging's Version
py::handle invalid_version;
py::handle logger;
py::handle sorted;

const velquor::Import imports[] = {
    velquor::Import::late("velquor.velquor.back_end._https_sessions_wrapper", "SessionsWrapper", &sessions_wrapper_class),
    velquor::Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    velquor::Import::kept("packaging.version", "Version", &version_class),
    velquor::Import::kept_only("packaging.version", "InvalidVersion", &invalid_version),
    velquor::Import::kept_only("builtins", "sorted", &sorted),
};

// The host is a setting, so that a mirror of the index (or the local service) can stand in for it.
py::str endpoint() { return py::str("{}{}").format(api_config.attr("PACKAGE_INDEX_ADDRESS"_name), kReleasesPath); }

// The wrapper's block is left before the answer is read: the answer's body is already in memory.
py::object fetch_release_document() {
    py::object response;
    velquor::with_context(sessions_wrapper_class(), [&](py::handle wrapper) {
        response = wrapper.attr("request"_name)(py::arg("method") = "GET", py::arg("url") = endpoint(),
                                           py::arg("attempt_secure_request_first") = false,
                                           py::arg("timeout") = py::make_tuple(kConnectTimeout, kReadTimeout));
    });
    return response.attr("json"_name)();
}

py::list get_velquor_package_versions() {
    py::object document = fetch_release_document();
    if (!PyDict_CheckExact(document.ptr())) velquor::raise_expected("dict", document);
    py::object releases = velquor::owned(PyObject_GetItem(document.ptr(), py::str("releases").ptr()));
    return py::list(releases.attr("keys"_name)());
}

bool is_version(py::handle text) {
    try {
        version_class(text);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(invalid_version)) throw;
        return false;
    }
}

// A release named outside the version scheme (a typo on the index, say) must not hide the others.
py::list get() {
    py::list versions, skipped;
    for (py::handle text : get_velquor_package_versions()) (is_version(text) ? versions : skipped).append(text);
    if (!skipped.empty()) logger.attr("warning"_name)("Releases whose names are not versions are left out: %r", skipped);
    // `sorted` keeps the document's order among texts that are equal as versions (1.0 and 1.0.0).
    return sorted(versions, py::arg("key") = version_class, py::arg("reverse") = true);
}

void define_functions(py::module_ m) {
    m.def("get", &get, "Every released version of the package that parses as one, newest first.");
    m.def("_get_velquor_package_versions", &get_velquor_package_versions,
          "The release names of the package index's document of the package, in the document's order.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The package's released versions on the package index.";
    logger = velquor::keep(velquor::module_logger(m));
    define_functions(m);
}
