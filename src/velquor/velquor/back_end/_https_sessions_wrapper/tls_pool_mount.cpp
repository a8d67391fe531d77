// TlsPoolMount: a requests transport adapter whose pools use a TLS context with the host's
// default settings (verification required, the default trust store), with the host-name check
// set by the caller.
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"

namespace {
namespace py = pybind11;

py::handle tls_pool_mount;
py::handle create_default_context;

[[noreturn]] void raise_call_error(const char* problem) {
    velquor::raise_formatted(PyExc_TypeError, "TlsPoolMount.__init__() %s 'check_hostname'", problem);
}

// `check_hostname` comes first, by position or by keyword; a wrong call gets the host's own
// errors (pybind11 would fit the call to an overload instead).
py::object take_check_hostname(py::args& args, py::kwargs& kwargs) {
    const bool by_keyword = kwargs.contains("check_hostname");
    if (args.empty()) {
        if (!by_keyword) raise_call_error("missing 1 required positional argument:");
        return kwargs.attr("pop")("check_hostname");
    }
    if (by_keyword) raise_call_error("got multiple values for argument");
    py::object flag = args[0];
    args = py::args(args[py::slice(1, static_cast<py::ssize_t>(args.size()), 1)]);
    return flag;
}

void construct(py::handle self, py::args args, py::kwargs kwargs) {
    py::object check_hostname = take_check_hostname(args, kwargs);
    // The base constructor builds the pool manager, which reads the flag: it is set first.
    self.attr("check_hostname") = check_hostname;
    velquor::super_of(tls_pool_mount, self).attr("__init__")(*args, **kwargs);
}

py::object init_poolmanager(py::handle self, py::args args, py::kwargs kwargs) {
    py::object context = create_default_context();
    context.attr("check_hostname") = self.attr("check_hostname");
    py::dict settings(kwargs);
    settings["ssl_context"] = context;  // whatever context the caller gave
    return velquor::super_of(tls_pool_mount, self).attr("init_poolmanager")(*args, **settings);
}

void define_tls_pool_mount(py::module_ m) {
    py::object http_adapter = py::module_::import("requests.adapters").attr("HTTPAdapter");
    py::dict namespace_;
    py::dict annotations;
    annotations["check_hostname"] = velquor::type_handle(PyBool_Type);
    namespace_["__annotations__"] = annotations;
    namespace_["__doc__"] = "A transport adapter whose TLS context has the host's defaults and the given host-name check.";
    velquor::ClassBuilder builder(m, "TlsPoolMount", py::make_tuple(http_adapter), namespace_);
    tls_pool_mount = velquor::keep(builder.get());
    builder.method("__init__", &construct, "TlsPoolMount(check_hostname, *args, **kwargs): stores the flag, then builds the adapter.")
        .method("init_poolmanager", &init_poolmanager, "Builds the pool manager with a fresh default TLS context.")
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "A transport adapter with the host's default TLS settings.";
    create_default_context = velquor::keep(py::module_::import("ssl").attr("create_default_context"));
    define_tls_pool_mount(m);
}
