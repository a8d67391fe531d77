// link_holder: builds the connection string, keeps the extended CA bundle in place while the
// driver connects, and connects once more with a fresh service bundle after a certificate failure.
#include <string>

#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/context.hpp"
#include "velquor/files.hpp"
#include "velquor/imports.hpp"
#include "velquor/pybind_class.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/secrets.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {
using velquor::exact_str;
using velquor::truth;

// Connect, then read: the bundle is a few kilobytes.
constexpr double kDownloadConnectTimeout = 10.0;
constexpr double kDownloadReadTimeout = 30.0;
// A server that accepts the connection and never answers must not hold the caller for ever: the
// driver gives up after the time-out (the class constant CONNECT_TIMEOUT, read at each connection
// string, so a subclass or a test can change it), and keep-alive probes find a peer that went away
// during a long query (first after 30 s idle, then every 10 s, given up after 3 misses).
constexpr long kConnectTimeoutSeconds = 10;
constexpr const char* kKeepaliveIdleSeconds = "30";
constexpr const char* kKeepaliveIntervalSeconds = "10";
constexpr const char* kKeepaliveCount = "3";

py::handle assembler_class;   // ExtendedCABundlePemAssembler
py::handle sealed_text_class;
py::handle api_config;
py::handle operational_error;  // psycopg2.OperationalError
py::handle psycopg;            // psycopg2._psycopg, whose `_connect` is looked up per attempt
py::handle parse_dsn, ssl, basename, lock_class;
constexpr velquor::LateModule requests("requests");  // for its HTTPError, raised only by a failed download
// Its `SessionsWrapper` is looked up at each download, so that a replaced one takes part.
// It (and the HTTP library under it) is loaded at the first download, not with this module.
constexpr velquor::LateModule https_sessions_wrapper("velquor.velquor.back_end._https_sessions_wrapper");

const velquor::Import imports[] = {
    velquor::Import::kept("velquor.velquor.back_end._store_bridge.conn_wrapper.ca_bundle", "ExtendedCABundlePemAssembler",
                          &assembler_class),
    velquor::Import::held("velquor.velquor.back_end._store_bridge.conn_wrapper.types", "String"),
    velquor::Import::kept("velquor.velquor.back_end._utils.strings.sealed_text", "SealedText", &sealed_text_class),
    velquor::Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    velquor::Import::kept_only("psycopg2", "OperationalError", &operational_error),
    velquor::Import::kept_module("psycopg2._psycopg", &psycopg),
    velquor::Import::kept_only("psycopg2.extensions", "parse_dsn", &parse_dsn),
    velquor::Import::kept_module("ssl", &ssl),
    velquor::Import::kept_only("os.path", "basename", &basename),
    velquor::Import::kept_only("threading", "Lock", &lock_class),
};

struct LinkHolder {
    py::object database_name = py::none();
    py::object user_name = py::none();
    py::object password = py::none();
    py::object port = py::none();
    py::object host_address = py::none();
    py::object connect_from_public_internet = py::none();
    py::object extended_ca_bundle_file_path = py::none();
    py::object dsn = py::none();
    py::object connection = py::none();
};

using Self = velquor::Self<LinkHolder>;

// ---- Construction -----------------------------------------------------------------------------

// Parsed by hand: pybind11 would answer a wrong call with the values it was given, the password
// among them.
LinkHolder stored_fields(py::args args, py::kwargs kwargs) {
    static constexpr const char* kNames[] = {"database_name", "user_name", "password", "port", "host_address",
                                             "connect_from_public_internet"};
    auto values = velquor::parse_arguments(args.ptr(), kwargs.ptr(), "|$OOOOOO:LinkHolder", kNames);
    for (size_t i = 0; i < values.size(); ++i) velquor::required_keyword(values[i], "LinkHolder", kNames[i]);
    auto [database_name, user_name, password, port, host_address, connect_from_public_internet] = values;
    LinkHolder holder;
    holder.database_name = exact_str(database_name, "database_name");
    holder.user_name = exact_str(user_name, "user_name");
    holder.port = exact_str(port, "port");
    holder.password = py::reinterpret_borrow<py::object>(password);
    holder.host_address = py::reinterpret_borrow<py::object>(host_address);
    holder.connect_from_public_internet = py::reinterpret_borrow<py::object>(connect_from_public_internet);
    return holder;
}

py::handle store_fields;  // the constructor pybind11 made from `stored_fields`

// The constructor stores the fields, then connects through the instance's own `connect`.
void init(Self self, py::args args, py::kwargs kwargs) {
    store_fields(self, *args, **kwargs);
    self.attr("connect"_name)();
}

void define_link_holder(py::module_ m) {
    auto cls = velquor::define_class<LinkHolder>(m, "LinkHolder",
                                                 "Opens the database connection, with one retry after a certificate failure.");
    cls.def(py::init(&stored_fields));
    store_fields = velquor::keep(cls.attr("__init__"_name));
    cls.attr("__init__"_name) = py::cpp_function(
        &init, py::name("LinkHolder"), py::is_method(cls),
        "LinkHolder(*, database_name, user_name, password, port, host_address, connect_from_public_internet)\n"
        "Stores the connection's parameters and connects.");
    cls.def_property_readonly("connection", [](Self self) { return self.get().connection; }, "The driver connection, or None.");
    cls.attr("SERVICE_CA_BUNDLE_FILE_PATH"_name) = assembler_class.attr("SERVICE_CA_BUNDLE_FILE_PATH"_name);
    cls.attr("CONNECT_TIMEOUT"_name) = kConnectTimeoutSeconds;
    cls.attr("lock"_name) = lock_class();
}

// ---- Strings ----------------------------------------------------------------------------------

// A value in the driver's connection-string form: backslashes doubled, quotes escaped, and
// single quotes around a value that is empty or holds white space.
std::string dsn_value(std::string_view text) {
    std::string escaped;
    bool needs_quotes = text.empty();
    for (char c : text) {
        if (c == '\\' || c == '\'') escaped += '\\';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') needs_quotes = true;
        escaped += c;
    }
    return needs_quotes ? "'" + escaped + "'" : escaped;
}

py::object open_string(py::handle s) {
    if (py::isinstance(s, sealed_text_class)) {
        py::object opened = s.attr("read"_name)(py::arg("access_key") = velquor::internal_access_key());
        if (!PyUnicode_Check(opened.ptr())) velquor::raise_expected("str", opened);
        return opened;
    }
    if (s.is_none() || PyUnicode_Check(s.ptr())) return py::reinterpret_borrow<py::object>(s);
    velquor::raise_expected("str", s);
}

// Parsed by hand, like every function given a secret: pybind11 would answer a wrong call with the
// values it was given.
py::object read_string(py::args args, py::kwargs kwargs) {
    auto [s] = velquor::parse_arguments(args.ptr(), kwargs.ptr(), "O:read_string", {"s"});
    return open_string(s);
}

void define_strings(py::module_ m) {
    py::class_<LinkHolder>(m.attr("LinkHolder"_name))
        .def_static("read_string", &read_string, "read_string(s)\nThe text of a sealed or plain string.");
}

// ---- The connection string ---------------------------------------------------------------------

bool enforce_tls_encryption(Self) { return truth(api_config.attr("enforce_tls_encryption"_name)); }

py::str get_extended_ca_bundle_file_path(Self self) {
    std::string path(velquor::utf8(exact_str(assembler_class.attr("EXTENDED_CA_BUNDLE_FILE_PATH"_name), "path")));
    std::string escaped;
    for (char c : path) {
        if (c == '\\' || c == '\'') escaped += '\\';
        escaped += c;
    }
    if (escaped.find(' ') != std::string::npos) escaped = "'" + escaped + "'";
    py::str result(escaped);
    self.get().extended_ca_bundle_file_path = result;
    return result;
}

py::object extended_ca_bundle_file_path(Self self) {
    const LinkHolder& holder = self.get();
    if (!holder.extended_ca_bundle_file_path.is_none()) return holder.extended_ca_bundle_file_path;
    return self.attr("_get_extended_ca_bundle_file_path"_name)();
}

// The connection time-out in seconds, as the class (or a subclass) states it now.
py::str connect_timeout(Self self) {
    py::object seconds = self.attr("CONNECT_TIMEOUT"_name);
    if (!PyLong_CheckExact(seconds.ptr())) velquor::raise_expected("int", seconds);
    return py::str(seconds);
}

// The pairs of the connection string, values not yet opened. Over the public internet the server
// must prove both its certificate and its address: "host" names the address the certificate must
// carry, "hostaddr" the one dialled.
py::dict build_dsn_kwargs(Self self) {
    const LinkHolder& holder = self.get();
    py::dict kwargs;
    kwargs["dbname"] = holder.database_name;
    kwargs["user"] = holder.user_name;
    kwargs["password"] = holder.password;
    kwargs["port"] = holder.port;
    kwargs["hostaddr"] = holder.host_address;
    kwargs["connect_timeout"] = connect_timeout(self);
    kwargs["keepalives"] = "1";
    kwargs["keepalives_idle"] = kKeepaliveIdleSeconds;
    kwargs["keepalives_interval"] = kKeepaliveIntervalSeconds;
    kwargs["keepalives_count"] = kKeepaliveCount;
    if (truth(holder.connect_from_public_internet) && truth(self.attr("enforce_tls_encryption"_name))) {
        kwargs["host"] = holder.host_address;
        kwargs["sslmode"] = "verify-full";
        kwargs["sslrootcert"] = self.attr("extended_ca_bundle_file_path"_name);
    }
    return kwargs;
}

// A value's text in connection-string form. The bundle path arrives in that form already.
std::string dsn_text(const std::string& name, py::handle value, py::handle read) {
    if (name == "sslrootcert") return std::string(velquor::utf8(exact_str(value, "sslrootcert")));
    py::str opened = exact_str(read(value), name.c_str());
    // A value without a UTF-8 form (a lone surrogate) must not take the whole secret into the error.
    return dsn_value(velquor::hiding_the_text([&] { return velquor::utf8(opened); }));
}

// Parsed by hand: the mapping holds the password.
void make_dsn(Self self, py::args args, py::kwargs keywords) {
    auto [kwargs] = velquor::parse_arguments(args.ptr(), keywords.ptr(), "O:__make_dsn", {"kwargs"});
    if (!PyDict_CheckExact(kwargs)) velquor::raise_argument_type("kwargs", "dict", kwargs);
    py::object read = py::type::of(self).attr("read_string"_name);
    std::string dsn;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(kwargs)) {
        const std::string name = py::str(key);
        if (!dsn.empty()) dsn += ' ';
        dsn += name + "=" + dsn_text(name, value, read);
    }
    py::str text(dsn);
    self.get().dsn = text;
    // A malformed string fails here, before any network traffic.
    parse_dsn(text);
}

void define_connection_string(py::module_ m) {
    py::class_<LinkHolder>(m.attr("LinkHolder"_name))
        .def_property_readonly("enforce_tls_encryption", &enforce_tls_encryption, "Whether connections over the public internet use TLS.")
        .def_property_readonly("extended_ca_bundle_file_path", &extended_ca_bundle_file_path,
                               "The extended CA bundle's path in connection-string form.")
        .def("_get_extended_ca_bundle_file_path", &get_extended_ca_bundle_file_path,
             "Computes and keeps the extended CA bundle's path in connection-string form.")
        .def("_LinkHolder__make_dsn", &make_dsn, "__make_dsn(kwargs)\nBuilds the connection string and has the driver parse it.");
}

// ---- Connecting --------------------------------------------------------------------------------

bool tls_certificate_expired(py::handle exception) {
    py::object text = py::str(exception).attr("strip"_name)().attr("lower"_name)();
    return velquor::contains(text, "certificate verify failed");
}

void do_connect(Self self, py::handle use_cached_extended_ca_bundle_file) {
    LinkHolder& holder = self.get();
    py::object assembler = assembler_class(use_cached_extended_ca_bundle_file);
    velquor::with_context(assembler, [&](const py::object&) {
        holder.connection = psycopg.attr("_connect"_name)(holder.dsn, py::arg("connection_factory") = py::none());
    });
}

void _connect(Self self, py::handle use_cached_extended_ca_bundle_file) {
    if (self.get().dsn.is_none()) self.attr("_LinkHolder__make_dsn"_name)(build_dsn_kwargs(self));
    self.attr("_LinkHolder__do_connect"_name)(use_cached_extended_ca_bundle_file);
}

void connect(Self self) {
    py::object failure = velquor::error_of(
        [&] { self.attr("_connect"_name)(py::arg("use_cached_extended_ca_bundle_file") = true); }, operational_error);
    if (!failure) return;
    if (!truth(py::type::of(self).attr("tls_certificate_expired"_name)(failure))) velquor::raise_again(failure);
    // The retry's own errors carry the certificate failure as their context.
    velquor::HandlingScope scope(failure);
    self.attr("_update_tls_certificate"_name)();
    self.attr("_connect"_name)(py::arg("use_cached_extended_ca_bundle_file") = false);
}

void define_connecting(py::module_ m) {
    py::class_<LinkHolder>(m.attr("LinkHolder"_name))
        .def("connect", &connect, "Connects; after a certificate failure downloads the service's bundle and tries once more.")
        .def("_connect", &_connect, py::kw_only(), py::arg("use_cached_extended_ca_bundle_file"), "One connection attempt.")
        .def("_LinkHolder__do_connect", &do_connect, py::arg("use_cached_extended_ca_bundle_file"), py::pos_only(),
             "Opens the connection with the extended CA bundle in place.")
        .def_static("tls_certificate_expired", &tls_certificate_expired, py::arg("exception"),
                    "Whether the error reports a server certificate that failed verification.");
}

// ---- A fresh service bundle after a certificate failure -------------------------------------------

bool successful(py::handle status) {
    if (!PyLong_Check(status.ptr())) velquor::raise_expected("int", status);
    int overflow = 0;
    const long code = PyLong_AsLongAndOverflow(status.ptr(), &overflow);
    if (code == -1 && PyErr_Occurred()) velquor::raise_pending();
    return overflow == 0 && code >= 200 && code <= 299;
}

// The downloaded text must hold certificates the TLS library accepts, or it is not written.
void require_pem_certificates(const py::object& response) {
    py::object status = response.attr("status_code"_name);
    if (!successful(status)) {
        velquor::raise(requests.attr("HTTPError"_name)(py::str("Downloading the service's CA bundle failed with HTTP status {} from {}")
                                      .format(status, response.attr("url"_name)),
                                  py::arg("response") = response));
    }
    py::object text = response.attr("text"_name);
    if (!velquor::contains(text, "-----BEGIN CERTIFICATE-----"))
        velquor::raise(ssl.attr("SSLError"_name)("The downloaded CA bundle holds no PEM certificate"));
    ssl.attr("SSLContext"_name)(ssl.attr("PROTOCOL_TLS_CLIENT"_name)).attr("load_verify_locations"_name)(py::arg("cadata") = text);
}

void update_tls_certificate(py::object cls) {
    py::object path = cls.attr("SERVICE_CA_BUNDLE_FILE_PATH"_name);
    py::object location = api_config.attr("CA_BUNDLE_DOWNLOAD_LOCATION"_name);
    py::object url = location + basename(path);
    py::object sessions_wrapper = https_sessions_wrapper.attr("SessionsWrapper"_name);
    py::object response;
    velquor::with_context(sessions_wrapper(), [&](const py::object& session) {
        response = session.attr("request"_name)(py::arg("method") = "GET", py::arg("url") = url,
                                           py::arg("timeout") = py::make_tuple(kDownloadConnectTimeout, kDownloadReadTimeout));
    });
    require_pem_certificates(response);
    velquor::with_context(cls.attr("lock"_name), [&](const py::object&) { velquor::replace_text_file(path, response.attr("text"_name)); });
}

void define_bundle_refresh(py::module_ m) {
    py::object cls = m.attr("LinkHolder"_name);
    cls.attr("_update_tls_certificate"_name) = velquor::class_method(
        py::cpp_function(&update_tls_certificate, py::name("_update_tls_certificate"), py::scope(cls),
                         "Downloads the service's CA bundle and puts it in place of the local one."));
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The holder that opens the database connection.";
    define_link_holder(m);
    define_strings(m);
    define_connection_string(m);
    define_connecting(m);
    define_bundle_refresh(m);
}
