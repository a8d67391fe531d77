// pem_assembler: the extended certificate bundle, the service's CA bundle followed by the
// certification authorities of the platform's default trust store.
#include <iterator>
#include <utility>
#include <vector>

#include "velquor/argcheck.hpp"
#include "velquor/context.hpp"
#include "velquor/files.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pybind_class.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {
using velquor::truth;

constexpr const char* kPathRemover = "velquor.velquor.back_end._store_bridge.conn_wrapper.utils.path_remover";
constexpr const char* kBegin = "-----BEGIN CERTIFICATE-----\n";
constexpr const char* kEnd = "-----END CERTIFICATE-----\n";

// The module's `conditionally_delete_file`, looked up per call so that tests can replace it.
velquor::LateBound conditionally_delete_file;
py::handle logger;
py::handle b64encode, open_file, is_file, exit_stack, create_default_context, ssl_context, rlock_factory;

const velquor::Import imports[] = {
    velquor::Import::late(kPathRemover, "conditionally_delete_file", &conditionally_delete_file),
    velquor::Import::kept_only("base64", "b64encode", &b64encode),
    velquor::Import::kept_only("io", "open", &open_file),
    velquor::Import::kept_only("os.path", "isfile", &is_file),
    velquor::Import::kept_only("contextlib", "ExitStack", &exit_stack),
    velquor::Import::kept_only("ssl", "create_default_context", &create_default_context),
    velquor::Import::kept_only("ssl", "SSLContext", &ssl_context),
    velquor::Import::kept_only("threading", "RLock", &rlock_factory),
};

struct PemAssembler {
    py::object use_cached_file;
    py::object defensive_mode;
    py::object source_ssl_context;
    // Per entry not yet left: the entering thread and what its exit gives back (an ExitStack).
    std::vector<std::pair<unsigned long, py::object>> owed_releases;
};

using Self = velquor::Self<PemAssembler>;

// The class's constants and lock, read through the instance's class so that they can be rebound.
py::object class_attr(py::handle self, const char* name) { return py::type::of(self).attr(name); }

// Yields the one-line Base64 of each CA certificate's DER form; the context is asked on first use.
class CaCerts {
public:
    explicit CaCerts(py::object context) : context_(std::move(context)) {}

    CaCerts& iter() { return *this; }

    py::bytes next() {
        if (!certificates_) {
            certificates_ = py::iter(context_.attr("get_ca_certs"_name)(py::arg("binary_form") = true));
        }
        py::object der = certificates_.attr("__next__"_name)();
        return b64encode(der);
    }

private:
    py::object context_;
    py::object certificates_;
};

void define_ca_certs(py::module_ m) {
    velquor::define_internal_class<CaCerts>(m, "_CaCerts", "Lazy iterable of the Base64 forms of the default CA certificates.")
        .def("__iter__", &CaCerts::iter, py::return_value_policy::reference_internal)
        .def("__next__", &CaCerts::next);
}

py::object ca_certs(Self self) { return py::cast(CaCerts(self.get().source_ssl_context)); }

// The service part: its text from the first non-blank character on, ending in a line feed.
py::str read_service_ca_bundle_file(Self self) {
    py::object file;
    try {
        file = open_file(class_attr(self, "SERVICE_CA_BUNDLE_FILE_PATH"), "r");
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) return py::str("");
        throw;
    }
    py::object text;
    velquor::with_context(file, [&](const py::object& opened) { text = opened.attr("read"_name)().attr("lstrip"_name)(); });
    if (!velquor::ends_with(text, "\n")) text = text + py::str("\n");
    return text;
}

// The default part: one PEM block per certificate, its Base64 never wrapped.
py::str read_default_certs(Self self) {
    std::string blocks;
    for (py::handle encoded : self.attr("ca_certs"_name)) {
        if (!PyBytes_Check(encoded.ptr())) velquor::raise_expected("bytes", encoded);
        blocks += kBegin;
        blocks += py::reinterpret_borrow<py::bytes>(encoded).cast<std::string_view>();
        blocks += "\n";
        blocks += kEnd;
    }
    return py::str(blocks);
}

void _build(Self self) {
    py::str service_part = self.attr("_PemAssembler__read_service_ca_bundle_file"_name)();
    py::str default_part = self.attr("_PemAssembler__read_default_certs"_name)();
    velquor::with_context(class_attr(self, "rlock"), [&](const py::object&) {
        // Written through a rename: a driver reading the bundle never sees it half written.
        velquor::replace_text_file(class_attr(self, "EXTENDED_CA_BUNDLE_FILE_PATH"), service_part + default_part);
    });
}

void build(Self self) {
    // Existence first: the flag is consulted only for a file that is there.
    if (truth(is_file(class_attr(self, "EXTENDED_CA_BUNDLE_FILE_PATH"))) &&
        truth(self.get().use_cached_file))
        return;
    self.attr("_build"_name)();
}

// In defensive mode the class lock is held from entry to exit. The lock taken is remembered with
// the entering thread, so that the exit gives back exactly that lock, whatever `defensive_mode`
// or the class's `rlock` have become meanwhile.
py::object enter(Self self) {
    PemAssembler& assembler = self.get();
    py::object owed;
    velquor::with_context(exit_stack(), [&](const py::object& stack) {
        if (truth(assembler.defensive_mode)) stack.attr("enter_context"_name)(class_attr(self, "rlock"));
        self.attr("build"_name)();
        // A failed entry runs no exit: the stack has already given the lock back.
        owed = stack.attr("pop_all"_name)();
    });
    assembler.owed_releases.emplace_back(PyThread_get_thread_ident(), std::move(owed));
    return py::reinterpret_borrow<py::object>(self);
}

// What the calling thread's latest entry owes its exit: the lock to give back, if any.
py::object take_owed_release(PemAssembler& assembler) {
    auto& owed = assembler.owed_releases;
    const unsigned long thread = PyThread_get_thread_ident();
    for (auto entry = owed.rbegin(); entry != owed.rend(); ++entry) {
        if (entry->first != thread) continue;
        py::object release = std::move(entry->second);
        owed.erase(std::next(entry).base());
        return release;
    }
    return exit_stack();
}

// Ageing never fails the block it closes: the block's work (a connection) has already succeeded.
void age_out(py::handle self) {
    py::object failure = velquor::error_of(
        [&] { conditionally_delete_file(class_attr(self, "EXTENDED_CA_BUNDLE_FILE_PATH")); }, PyExc_OSError);
    // Another assembler (thread or process) removed it first; anything else is worth a note.
    if (failure && !velquor::is_instance(failure, PyExc_FileNotFoundError))
        logger.attr("warning"_name)("Could not age out the extended CA bundle: %s", failure);
}

void exit(Self self, const py::args&) {
    py::object owed = take_owed_release(self.get());
    // The lock goes back even when the ageing fails.
    velquor::with_context(owed, [&](const py::object&) { age_out(self); });
}

PemAssembler init(py::object use_cached_file, py::object defensive_mode) {
    return {std::move(use_cached_file), std::move(defensive_mode), create_default_context(), {}};
}

// The class body's constants, its lock and the declarations of the instances' attributes.
void define_class_constants(py::module_ m, py::handle cls) {
    py::dict body = velquor::class_constants(
        m, {{"SERVICE_CA_BUNDLE_FILE_PATH", "Final", "str", velquor::this_directory_file("service.ca-bundle")},
            {"EXTENDED_CA_BUNDLE_FILE_PATH", "Final", "str", velquor::this_directory_file("extended.ca-bundle")},
            {"rlock", "ClassVar", rlock_factory, rlock_factory()}});
    py::dict declared = body["__annotations__"];
    py::dict attributes = velquor::annotations(
        m, {{"use_cached_file", "bool"}, {"defensive_mode", "bool"}, {"source_ssl_context", ssl_context}});
    for (auto [name, type] : attributes) declared[name] = type;
    for (auto [name, value] : body) cls.attr(name) = value;
}

void define_pem_assembler(py::module_ m) {
    velquor::define_class<PemAssembler>(m, "PemAssembler", "Builds or reuses the extended CA bundle on entry; ages it out on exit.",
                                        py::dynamic_attr())
        .def(py::init(&init), py::arg("use_cached_file"), py::kw_only(), py::arg("defensive_mode") = false)
        .def_readwrite("use_cached_file", &PemAssembler::use_cached_file, "Reuse an existing extended bundle.")
        .def_readwrite("defensive_mode", &PemAssembler::defensive_mode, "Hold the class lock from entry to exit.")
        .def_readwrite("source_ssl_context", &PemAssembler::source_ssl_context,
                       "Default client TLS context: source of the default CA certificates.")
        .def_property_readonly("ca_certs", &ca_certs, "The one-line Base64 of each default CA certificate.")
        .def("__enter__", &enter, "Builds or reuses the extended bundle.")
        .def("__exit__", &exit, "Removes the extended bundle once it is older than one week.")
        .def("build", &build, "Reuses the extended bundle when asked to and present; rebuilds it otherwise.")
        .def("_build", &_build, "Rebuilds the extended bundle.")
        .def("_PemAssembler__read_service_ca_bundle_file", &read_service_ca_bundle_file,
             "The service's CA bundle text, or an empty text without the file.")
        .def("_PemAssembler__read_default_certs", &read_default_certs,
             "The default CA certificates as PEM blocks.");
    define_class_constants(m, m.attr("PemAssembler"_name));
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The extended CA bundle against which the database connection verifies the server.";
    velquor::define_directory_constants(m);
    define_ca_certs(m);
    define_pem_assembler(m);
    logger = velquor::keep(velquor::module_logger(m));
}
