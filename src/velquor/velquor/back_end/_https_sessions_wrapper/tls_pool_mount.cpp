// TlsPoolMount: a requests transport adapter whose pools use a TLS context with the host's
// default settings (verification required, the default trust store), with the host-name check
// set by the caller.
#include "velquor/annotations.hpp"
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"

using namespace velquor::literals;

namespace {

py::handle tls_pool_mount;
py::handle create_default_context, http_adapter;

const velquor::Import imports[] = {
    velquor::Import::kept_only("ssl", "create_default_context", &create_default_context),
    velquor::Import::kept_only("requests.adapters", "HTTPAdapter", &http_adapter),
};

[[noreturn]] void raise_call_error(const char* problem) {
    velquor::raise_formatted(PyExc_TypeError, "TlsPoolMount.__init__() %s 'check_hostname'", problem);
}

// `check_hostname` comes first, by position or by keyword; a wrong call gets the host's own
// errors (pybind11 would fit the call to an overload instead).
py::object take_check_hostname(py::args& args, py::kwargs& kwargs) {
    const bool by_keyword = kwargs.contains("check_hostname");
    if (args.empty()) {
        if (!by_keyword) raise_call_error("missing 1 required positional argument:");
        return kwargs.attr("pop"_name)("check_hostname");
    }
    if (by_keyword) raise_call_error("got multiple values for argument");
    py::object flag = args[0];
    args = py::args(args[py::slice(1, static_cast<py::ssize_t>(args.size()), 1)]);
    return flag;
}

void init(py::handle self, py::args args, py::kwargs kwargs) {
    py::object check_hostname = take_check_hostname(args, kwargs);
    // The base constructor builds the pool manager, which reads the flag: it is set first.
    self.attr("check_hostname"_name) = check_hostname;
    velquor::super_of(tls_pool_mount, self).attr("__init__"_name)(*args, **kwargs);
}

py::object init_poolmanager(py::handle self, py::args args, py::kwargs kwargs) {
    py::object context = create_default_context();
    context.attr("check_hostname"_name) = self.attr("check_hostname"_name);
    py::dict settings(kwargs);
    settings["ssl_context"] = context;  // whatever context the caller gave
    return velquor::super_of(tls_pool_mount, self).attr("init_poolmanager"_name)(*args, **settings);
}

void define_tls_pool_mount(py::module_ m) {
    py::dict namespace_;
    namespace_["__annotations__"] = velquor::annotations(m, {{"check_hostname", "bool"}});
    namespace_["__doc__"] = "A transport adapter whose TLS context has the host's defaults and the given host-name check.";
    velquor::ClassBuilder builder(m, "TlsPoolMount", py::make_tuple(http_adapter), namespace_);
    tls_pool_mount = velquor::keep(builder.get());
    builder.method("__init__", &init, "TlsPoolMount(check_hostname, *args, **kwargs): stores the flag, then builds the adapter.")
        .method("init_poolmanager", &init_poolmanager, "Builds the pool manager with a fresh default TLS context.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "A transport adapter with the host's default TLS settings.";
    define_tls_pool_mount(m);
}
