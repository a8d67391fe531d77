// _store_gateway: the package's one road to the service's database. This part holds the class,
// its credentials, and entering (connect with one retry) and leaving (close, save the cache).
#include <structmember.h>

#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/capi.hpp"
#include "velquor/encrypter.hpp"
#include "velquor/errors.hpp"
#include "velquor/exttype.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;
using velquor::exact_str;

constexpr const char* kDatabaseName = "univariate_prod";
constexpr int kPort = 5432;
constexpr const char* kUdfServerVariable = "RUNNING_XLWINGS_UDF_SERVER";
constexpr const char* kQueryPointerPackage = "velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer";

// ---- Load-time bindings --------------------------------------------------------------------

using TextFunction = PyObject*(PyObject*);
PyTypeObject* dummy_extension_type = nullptr;
velquor::EncrypterBinding encrypter_type;
TextFunction* header = nullptr;              // used by the table reader
TextFunction* compress_sql_query = nullptr;  // used by the query path

void bind_at_load() {
    dummy_extension_type = velquor::import_type("velquor.velquor._dummy_extension_type", "DummyExtensionType",
                                                sizeof(velquor::DummyExtensionObject));
    encrypter_type = velquor::EncrypterBinding::bind();
    constexpr const char* text_kit = "velquor.velquor.back_end.forecast_book._utils.text_kit";
    constexpr const char* signature = "PyObject *(PyObject *)";
    header = velquor::import_entry_point_as<TextFunction>(text_kit, "header", signature);
    compress_sql_query = velquor::import_entry_point_as<TextFunction>(text_kit, "compress_sql_query", signature);
}

// ---- Neighbours, taken by name -------------------------------------------------------------

py::handle api_config;
py::handle sealed_text;
py::handle query_pointer;
py::handle mirror_link_fault;
// Module globals looked up at each call, so that callers and tests can replace them.
velquor::LateBound sleep;
velquor::LateBound pg2_connect;
velquor::LateBound login_via_cached_credentials;
velquor::LateBound raw_results_cache;

void import_neighbours(py::module_ m) {
    py::module_ row_types = py::module_::import((std::string(kQueryPointerPackage) + ".types").c_str());
    for (py::handle name : row_types.attr("__all__")) m.attr(name) = row_types.attr(name);
    py::module_ errors = py::module_::import("velquor.velquor.back_end.exceptions");
    for (py::handle name : errors.attr("__all__")) m.attr(name) = errors.attr(name);
    m.attr("sleep") = py::module_::import("time").attr("sleep");
    m.attr("SealedText") = py::module_::import("velquor.velquor.back_end._utils.strings.sealed_text").attr("SealedText");
    m.attr("APIConfig") = py::module_::import("velquor.velquor.back_end.api_config").attr("APIConfig");
    m.attr("login_via_cached_credentials") = py::module_::import("velquor.velquor.back_end._login").attr("login");
    py::module_ query_pointer_package = py::module_::import(kQueryPointerPackage);
    m.attr("QueryPointer") = query_pointer_package.attr("QueryPointer");
    m.attr("pg2_connect") = py::module_::import("velquor.velquor.back_end._store_bridge").attr("connect");
    m.attr("get_client_full_address") =
        py::module_::import("velquor.velquor.back_end._client_full_address").attr("get_client_full_address");
    m.attr("sql_query_raw_results_cache") = query_pointer_package.attr("sql_query_raw_results_cache");

    api_config = velquor::keep(m.attr("APIConfig"));
    sealed_text = velquor::keep(m.attr("SealedText"));
    query_pointer = velquor::keep(m.attr("QueryPointer"));
    mirror_link_fault = velquor::keep(m.attr("MirrorLinkFault"));
    sleep = velquor::LateBound(m, "sleep");
    pg2_connect = velquor::LateBound(m, "pg2_connect");
    login_via_cached_credentials = velquor::LateBound(m, "login_via_cached_credentials");
    raw_results_cache = velquor::LateBound(m, "sql_query_raw_results_cache");
}

void define_type_aliases(py::module_ m) {
    py::module_ typing = py::module_::import("typing");
    py::object elementary = m.attr("Elementary_type");
    m.attr("Compound_type") = typing.attr("Union")[py::make_tuple(elementary, m.attr("Row"), m.attr("Column"),
                                                                  m.attr("SQLQueryRawResult_type"))];
    py::object named = typing.attr("Dict")[py::make_tuple(py::module_::import("builtins").attr("str"), elementary)];
    m.attr("SQLQueryParameters_type") = typing.attr("Union")[py::make_tuple(named, m.attr("Row"), py::none())];
}

// ---- The instance layout -------------------------------------------------------------------

struct StoreGatewayObject {
    velquor::DummyExtensionObject base;
    PyObject* default_host_address;
    PyObject* user_name;
    PyObject* api_key;
    PyObject* password;
    PyObject* encrypter;
    PyObject* internal_access_key;
    PyObject* connection;
};

PyTypeObject* store_gateway_type = nullptr;

StoreGatewayObject& gateway(py::handle self) {
    if (!PyObject_TypeCheck(self.ptr(), store_gateway_type)) velquor::raise_expected("StoreGateway", self);
    return *reinterpret_cast<StoreGatewayObject*>(self.ptr());
}

py::object field(PyObject* value) { return py::reinterpret_borrow<py::object>(value); }

void set_field(PyObject*& slot, py::object value) {
    PyObject* previous = slot;
    slot = value.release().ptr();
    Py_XDECREF(previous);
}

bool truth(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// ---- Internal operations (not reachable as attributes), in method-table order ----------------

void validate_access_key(py::handle self, py::handle access_key) {
    gateway(self);
    velquor::validate_access_key(access_key);
}

void set_default_host_address(py::handle self) {
    set_field(gateway(self).default_host_address, sealed_text(api_config.attr("DATABASE_PUBLIC_ADDRESS")));
}

bool user_is_superuser(py::handle self);

void set_password(py::handle self) {
    StoreGatewayObject& fields = gateway(self);
    py::object api_key = field(fields.api_key);
    // The superuser's password is its bare key; every other user's has the service's suffix.
    py::object password = user_is_superuser(self) ? api_key : api_key + api_config.attr("DATABASE_PASSWORD_SUFFIX");
    set_field(fields.password, sealed_text(password));
}

void set_user_credentials_fields(py::handle self, py::handle api_key) {
    StoreGatewayObject& fields = gateway(self);
    set_field(fields.user_name, velquor::exact_str_or_none(api_config.attr("_user_name"), "user_name"));
    set_field(fields.api_key, py::reinterpret_borrow<py::object>(api_key));
    set_password(self);
}

// ---- Python-visible members ----------------------------------------------------------------

bool running_xlwings_udf_server(py::handle) {
    py::object value = py::module_::import("os").attr("environ").attr("get")(kUdfServerVariable);
    return !value.is_none() && value.equal(py::str("True"));
}

bool user_is_superuser(py::handle self) {
    py::object user_name = field(gateway(self).user_name);
    return !user_name.is_none() && user_name.equal(api_config.attr("SUPERUSER_NAME"));
}

py::object get_api_key(py::handle self) {
    if (truth(api_config.attr("_client_provided_credentials")()))
        return velquor::exact_str_or_none(api_config.attr("_api_key"), "api_key");
    if (!truth(self.attr("_running_xlwings_udf_server"))) return api_config.attr("COMMUNITY_API_KEY");
    // Inside the Excel function server without credentials: the cached sign-in provides them.
    login_via_cached_credentials();
    return velquor::exact_str_or_none(api_config.attr("_api_key"), "api_key");
}

void set_user_credentials(py::handle self) {
    py::object api_key = self.attr("_StoreGateway__get_api_key")();
    set_user_credentials_fields(self, velquor::exact_str_or_none(api_key, "api_key"));
}

void connect(py::handle self, py::handle access_key) {
    exact_str(access_key, "access_key");
    validate_access_key(self, access_key);
    StoreGatewayObject& fields = gateway(self);
    py::object connection = pg2_connect(
        py::arg("database_name") = kDatabaseName, py::arg("user_name") = field(fields.user_name),
        py::arg("password") = field(fields.password), py::arg("port") = kPort,
        py::arg("default_host_address") = field(fields.default_host_address),
        py::arg("connect_from_public_internet") = !truth(self.attr("_user_is_superuser")));
    set_field(fields.connection, connection);
}

[[noreturn]] void raise_connection_error(py::handle, py::handle exception) {
    velquor::require_instance(exception, PyExc_Exception, "exception");
    const std::string text = py::str(py::str(exception).attr("lower")());
    const auto contains = [&](const char* part) { return text.find(part) != std::string::npos; };
    py::module_ errors = py::module_::import("velquor.velquor.back_end.exceptions");
    if (contains("no such user")) velquor::raise_from_none(errors.attr("WrongUserError"));
    if (contains("authentication failed")) velquor::raise_from_none(errors.attr("InvalidPasswordError"));
    if (contains("no more connections allowed (max_client_conn)")) velquor::raise_from_none(errors.attr("LinkQuotaFault"));
    // Built while the driver's error is being handled, so the fault's record carries its traceback.
    velquor::raise_from_none(mirror_link_fault(py::arg("exception") = exception));
}

void establish_connection_once(py::handle self, py::handle access_key) {
    exact_str(access_key, "access_key");
    try {
        self.attr("_StoreGateway__connect")(access_key);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        velquor::HandlingScope scope(e);
        self.attr("_StoreGateway__raise_connection_error")(e.value());
    }
    py::object connection = field(gateway(self).connection);
    connection.attr("cursor_factory") = query_pointer;
    connection.attr("autocommit") = true;
}

void establish_connection(py::handle self, py::handle access_key) {
    exact_str(access_key, "access_key");
    const long attempts = self.attr("MAX_CONNECTION_ATTEMPTS").cast<long>();
    for (long attempt = 0; attempt < attempts; ++attempt) {
        try {
            self.attr("_establish_connection")(access_key);
            return;
        } catch (py::error_already_set& e) {
            if (!e.matches(mirror_link_fault)) throw;
            if (attempt >= self.attr("MAX_CONNECTION_ATTEMPTS").cast<long>() - 1) throw;
        }
        sleep(1);
    }
}

py::handle enter(py::handle self) {
    self.attr("establish_connection")(field(gateway(self).internal_access_key));
    return self;
}

void leave(py::handle self, const py::args&) {
    field(gateway(self).connection).attr("close")();
    raw_results_cache.get().attr("save_cache_to_persistent_disk")(query_pointer.attr("cache"));
}

// ---- The type --------------------------------------------------------------------------------

PyObject* gateway_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* fields = reinterpret_cast<StoreGatewayObject*>(self);
    for (PyObject** slot : {&fields->default_host_address, &fields->user_name, &fields->api_key, &fields->password,
                            &fields->encrypter, &fields->internal_access_key, &fields->connection})
        *slot = Py_NewRef(Py_None);
    return velquor::guarded([&]() -> PyObject* {
        try {
            set_field(fields->encrypter, encrypter_type.make());
            set_field(fields->internal_access_key, velquor::internal_access_key());
        } catch (...) {
            Py_DECREF(self);
            throw;
        }
        return self;
    });
}

int gateway_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"access_key", nullptr};
    PyObject* access_key = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:StoreGateway", const_cast<char**>(keywords), &access_key)) return -1;
    return velquor::guarded([&] {
        exact_str(access_key, "access_key");
        validate_access_key(self, access_key);
        set_default_host_address(self);
        py::handle(self).attr("_set_user_credentials")();
        return 0;
    }, -1);
}

int gateway_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* fields = reinterpret_cast<StoreGatewayObject*>(self);
    Py_VISIT(fields->base.dict);
    for (PyObject* value : {fields->default_host_address, fields->user_name, fields->api_key, fields->password,
                            fields->encrypter, fields->internal_access_key, fields->connection})
        Py_VISIT(value);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int gateway_clear(PyObject* self) {
    auto* fields = reinterpret_cast<StoreGatewayObject*>(self);
    Py_CLEAR(fields->base.dict);
    for (PyObject** slot : {&fields->default_host_address, &fields->user_name, &fields->api_key, &fields->password,
                            &fields->encrypter, &fields->internal_access_key, &fields->connection})
        Py_CLEAR(*slot);
    return 0;
}

void gateway_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    gateway_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("StoreGateway(access_key)\n--\n\nThe one road to the service's database.")},
    {Py_tp_new, reinterpret_cast<void*>(gateway_new)},
    {Py_tp_init, reinterpret_cast<void*>(gateway_init)},
    {Py_tp_traverse, reinterpret_cast<void*>(gateway_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(gateway_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(gateway_dealloc)},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the gateway is final.
PyType_Spec spec = {
    "velquor.velquor.back_end._store_gateway.StoreGateway",
    sizeof(StoreGatewayObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    slots,
};

void define_store_gateway(py::module_ m) {
    py::object type = velquor::add_type(m, spec, py::make_tuple(py::handle(reinterpret_cast<PyObject*>(dummy_extension_type))));
    store_gateway_type = reinterpret_cast<PyTypeObject*>(velquor::keep(type).ptr());
    velquor::ClassBuilder::adopt(m, type)
        .property("_running_xlwings_udf_server", &running_xlwings_udf_server,
                  "Whether the code runs inside the Excel add-in's function server.")
        .property("_user_is_superuser", &user_is_superuser, "Whether the gateway's user is the superuser.")
        .method("_set_user_credentials", &set_user_credentials, "Chooses the API key and stores the credentials.")
        .method("_StoreGateway__get_api_key", &get_api_key, "The API key to use.")
        .method("__enter__", &enter, "Connects and returns the gateway.")
        .method("__exit__", &leave, "Closes the connection and saves the raw-results cache.")
        .method("establish_connection", &establish_connection, py::arg("access_key"), py::pos_only(),
                "Connects, trying once more after a pause when the database cannot be reached.")
        .method("_establish_connection", &establish_connection_once, py::arg("access_key"), py::pos_only(),
                "One connection attempt with its errors translated; then the connection is configured.")
        .method("_StoreGateway__connect", &connect, py::arg("access_key"), py::pos_only(),
                "Checks the access key and opens the connection.")
        .classmethod("_StoreGateway__raise_connection_error", &raise_connection_error, py::arg("cls"), py::arg("exception"),
                     py::pos_only(),
                     "Raises the package's error for a failed connection.")
        .attr("MAX_CONNECTION_ATTEMPTS", py::int_(2))
        .not_picklable()
        .final();
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "The store gateway: credentials, connection, queries and their results.";
    bind_at_load();
    import_neighbours(m);
    define_type_aliases(m);
    define_store_gateway(m);
}
