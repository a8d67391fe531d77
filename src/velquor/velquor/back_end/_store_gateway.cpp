// _store_gateway: the package's one road to the service's database: the class and its credentials,
// entering (connect with one retry) and leaving (close, save the cache), the query path with its
// wire form, result shapes and error translation, the back-off on rate limits and the two
// reference tables.
//
// Members call each other through attribute lookup on the instance or the class, as callers and
// tests see them, so that a replaced member takes part in the gateway's story.
#include <climits>
#include <string>
#include <string_view>

#include "velquor/abi/dummy_extension_type.hpp"
#include "velquor/abi/encrypter.hpp"
#include "velquor/abi/text_kit.hpp"
#include "velquor/access_key.hpp"
#include "velquor/annotations.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/context.hpp"
#include "velquor/exttype.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/reference_tables.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {
using velquor::exact_str;
using velquor::exact_strs;
using velquor::field_value;
using velquor::set_field;
using velquor::truth;

constexpr const char* kDatabaseName = "univariate_prod";
constexpr int kPort = 5432;
constexpr const char* kUdfServerVariable = "RUNNING_XLWINGS_UDF_SERVER";

// Closes every sealed payload; the service's front door checks it after opening the token.
constexpr std::string_view kStatementMarker = "vq_statement_marker";
static_assert(kStatementMarker.size() == 19, "the service expects a 19-byte statement marker");
// In front of the token of a statement that does not count against the rate limit.
constexpr std::string_view kExemptPrefix = "EXEMPT ";
// The longest wait of the back-off, in seconds.
constexpr int kMaxBackoffWait = 300;

// ---- What the module binds when it loads ----------------------------------------------------------

PyTypeObject* dummy_extension_type = nullptr;
velquor::EncrypterBinding encrypter_type;
velquor::TextFunction* header = nullptr;              // used by the table reader
velquor::TextFunction* compress_sql_query = nullptr;  // used by the query path

void bind_at_load() {
    dummy_extension_type = velquor::import_type_of<velquor::DummyExtensionObject>(velquor::kDummyExtensionTypeModule,
                                                                                  "DummyExtensionType");
    encrypter_type = velquor::EncrypterBinding::bind();
    header = velquor::import_entry_point_as<velquor::TextFunction>(velquor::kTextKitModule, "header",
                                                                   velquor::kTextFunctionSignature);
    compress_sql_query = velquor::import_entry_point_as<velquor::TextFunction>(
        velquor::kTextKitModule, "compress_sql_query", velquor::kTextFunctionSignature);
}

constexpr const char* kExceptions = "velquor.velquor.back_end.exceptions";
constexpr const char* kQueryPointer = "velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer";

py::handle environ, api_config, sealed_text, query_pointer, pandas, ast;
py::handle mirror_link_fault, wrong_user_error, invalid_password_error, link_quota_fault, link_lost_fault;
py::handle fetch_call_fault, no_plan_fault, query_wait_timeout_error;
py::handle rate_limit_exceeded_error, daily_rate_limit_exceeded_error;
py::handle interface_error;         // the driver's own errors (closed connection or cursor)
py::handle insufficient_privilege;  // SQLSTATE 42501
// Module globals looked up at each call, so that callers and tests can replace them.
velquor::LateBound sleep, pg2_connect, login_via_cached_credentials, raw_results_cache, get_client_full_address;
velquor::LateBound expo, full_jitter;  // the back-off's wait generator and its draw of each wait

// The module's names, in the order the module takes them.
using velquor::Import;
const Import imports[] = {
    Import::held("typing", "Union"),
    Import::held("typing", "Dict"),
    Import::held("typing", "Final"),
    Import::held("typing", "Any"),
    Import::held("typing", "NoReturn"),
    Import::held("typing", "Optional"),
    Import::held("typing", "List"),
    Import::kept("os", "environ", &environ),
    Import::late("time", "sleep", &sleep),
    Import::held("pydantic", "PositiveInt"),
    Import::module_object("psycopg2", "pg2"),
    Import::module_object("pandas", "pd", &pandas),
    Import::held("backoff", "on_exception"),
    Import::late("backoff", "expo", &expo),
    Import::late("backoff", "full_jitter", &full_jitter),
    Import::every_public_name("velquor.velquor.back_end._store_bridge.conn_wrapper.query_pointer.types"),
    Import::kept("velquor.velquor.back_end._utils.strings.sealed_text", "SealedText", &sealed_text),
    Import::every_public_name(kExceptions),
    Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    Import::late("velquor.velquor.back_end._login", "login", &login_via_cached_credentials, "login_via_cached_credentials"),
    Import::kept(kQueryPointer, "QueryPointer", &query_pointer),
    Import::late("velquor.velquor.back_end._store_bridge", "connect", &pg2_connect, "pg2_connect"),
    Import::late("velquor.velquor.back_end._client_full_address", "get_client_full_address", &get_client_full_address),
    Import::late(kQueryPointer, "sql_query_raw_results_cache", &raw_results_cache),
    // Kept for the code below; the module holds them already, or does not hold them at all.
    Import::kept_only(kExceptions, "MirrorLinkFault", &mirror_link_fault),
    Import::kept_only(kExceptions, "WrongUserError", &wrong_user_error),
    Import::kept_only(kExceptions, "InvalidPasswordError", &invalid_password_error),
    Import::kept_only(kExceptions, "LinkQuotaFault", &link_quota_fault),
    Import::kept_only(kExceptions, "LinkLostFault", &link_lost_fault),
    Import::kept_only(kExceptions, "FetchCallFault", &fetch_call_fault),
    Import::kept_only(kExceptions, "NoPlanFault", &no_plan_fault),
    Import::kept_only(kExceptions, "QueryWaitTimeoutError", &query_wait_timeout_error),
    Import::kept_only(kExceptions, "RateLimitExceededError", &rate_limit_exceeded_error),
    Import::kept_only(kExceptions, "DailyRateLimitExceededError", &daily_rate_limit_exceeded_error),
    Import::kept_only("psycopg2", "InterfaceError", &interface_error),
    Import::kept_only("psycopg2.errors", "InsufficientPrivilege", &insufficient_privilege),
    Import::kept_module("ast", &ast),
};

void define_type_aliases(py::module_ m) {
    m.attr("Compound_type"_name) = velquor::annotation(m, "Union[Elementary_type, Row, Column, SQLQueryRawResult_type]");
    m.attr("SQLQueryParameters_type"_name) = velquor::annotation(m, "Union[Dict[str, Elementary_type], Row, None]");
}

// ---- The instance ----------------------------------------------------------------------------------

struct StoreGatewayObject : velquor::DummyExtensionObject {
    PyObject* default_host_address;  // SealedText of the server's address
    PyObject* user_name;             // exact str or None
    PyObject* api_key;               // exact str or None
    PyObject* password;              // SealedText
    PyObject* encrypter;             // Encrypter, made at allocation
    PyObject* internal_access_key;   // exact str, set at allocation
    PyObject* connection;            // the open connection, or None
};

using GatewayFields =
    velquor::ObjectFields<StoreGatewayObject, &StoreGatewayObject::default_host_address, &StoreGatewayObject::user_name,
                          &StoreGatewayObject::api_key, &StoreGatewayObject::password, &StoreGatewayObject::encrypter,
                          &StoreGatewayObject::internal_access_key, &StoreGatewayObject::connection>;

PyTypeObject* store_gateway_type = nullptr;

// The fields of a gateway; any other `self` (a method taken from the class) is refused.
StoreGatewayObject& gateway(py::handle self) {
    if (!PyObject_TypeCheck(self.ptr(), store_gateway_type)) velquor::raise_expected("StoreGateway", self);
    return GatewayFields::of(self.ptr());
}

// ---- Construction ----------------------------------------------------------------------------------

// Allocation takes any arguments and ignores them: the constructor checks them.
void allocate(StoreGatewayObject& self, PyObject*, PyObject*) {
    set_field(self.encrypter, encrypter_type.make());
    set_field(self.internal_access_key, velquor::internal_access_key());
}

void validate_access_key(py::handle self, py::handle access_key) {
    gateway(self);
    velquor::validate_access_key(access_key);
}

void set_default_host_address(py::handle self) {
    set_field(gateway(self).default_host_address, sealed_text(api_config.attr("DATABASE_PUBLIC_ADDRESS"_name)));
}

int init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return velquor::guarded([&] {
        auto [access_key] = velquor::parse_arguments(args, kwargs, "O:StoreGateway", {"access_key"});
        validate_access_key(self, exact_str(access_key, "access_key"));
        set_default_host_address(self);
        py::handle(self).attr("_set_user_credentials"_name)();
        return 0;
    });
}

bool running_xlwings_udf_server(py::handle) {
    py::object value = environ.attr("get"_name)(kUdfServerVariable);
    return PyUnicode_Check(value.ptr()) && velquor::equals(value, "True");
}

bool user_is_superuser(py::handle self) {
    py::object user_name = field_value(gateway(self).user_name);
    return !user_name.is_none() && user_name.equal(api_config.attr("SUPERUSER_NAME"_name));
}

// The superuser test as callers see it: through the property, so that a replacement is seen.
bool reads_as_superuser(py::handle self) { return truth(self.attr("_user_is_superuser"_name)); }

py::object get_api_key(py::handle self) {
    if (truth(api_config.attr("_client_provided_credentials"_name)()))
        return velquor::exact_str_or_none(api_config.attr("_api_key"_name), "api_key");
    if (!truth(self.attr("_running_xlwings_udf_server"_name))) return api_config.attr("COMMUNITY_API_KEY"_name);
    // Inside the Excel function server without credentials: the cached sign-in provides them.
    login_via_cached_credentials();
    return velquor::exact_str_or_none(api_config.attr("_api_key"_name), "api_key");
}

void set_password(py::handle self) {
    StoreGatewayObject& fields = gateway(self);
    py::object api_key = field_value(fields.api_key);
    // The superuser's password is its bare key; every other user's has the service's suffix.
    py::object password =
        reads_as_superuser(self) ? api_key : api_key + api_config.attr("DATABASE_PASSWORD_SUFFIX"_name);
    set_field(fields.password, sealed_text(password));
}

void set_user_credentials_fields(py::handle self, py::handle api_key) {
    StoreGatewayObject& fields = gateway(self);
    set_field(fields.user_name, velquor::exact_str_or_none(api_config.attr("_user_name"_name), "user_name"));
    set_field(fields.api_key, py::reinterpret_borrow<py::object>(api_key));
    set_password(self);
}

void set_user_credentials(py::handle self) {
    py::object api_key = self.attr("_StoreGateway__get_api_key"_name)();
    set_user_credentials_fields(self, velquor::exact_str_or_none(api_key, "api_key"));
}

// ---- The type --------------------------------------------------------------------------------------

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("StoreGateway(access_key)\n--\n\nThe one road to the service's database.")},
    {Py_tp_new, velquor::slot(GatewayFields::new_object<allocate>)},
    {Py_tp_init, velquor::slot(init)},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the gateway is final.
PyType_Spec type_definition = {
    "velquor.velquor.back_end._store_gateway.StoreGateway",
    sizeof(StoreGatewayObject),
    0,
    Py_TPFLAGS_DEFAULT,
    slots,
};

// Each section below adds its own members to the class.
velquor::ClassBuilder gateway_class(py::module_ m) {
    return velquor::ClassBuilder::adopt(m, py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(store_gateway_type)));
}

void define_store_gateway(py::module_ m) {
    py::object type = velquor::add_type<GatewayFields>(m, type_definition, py::make_tuple(velquor::type_handle(*dummy_extension_type)));
    store_gateway_type = reinterpret_cast<PyTypeObject*>(velquor::keep(type).ptr());
    gateway_class(m)
        .property("_running_xlwings_udf_server", &running_xlwings_udf_server,
                  "Whether the code runs inside the Excel add-in's function server.")
        .property("_user_is_superuser", &user_is_superuser, "Whether the gateway's user is the superuser.")
        .method("_set_user_credentials", &set_user_credentials, "Chooses the API key and stores the credentials.")
        .method("_StoreGateway__get_api_key", &get_api_key, "The API key to use.")
        .not_picklable()
        .final();
}

// ---- Entering and leaving --------------------------------------------------------------------------

py::handle enter(py::handle self) {
    self.attr("establish_connection"_name)(field_value(gateway(self).internal_access_key));
    return self;
}

// The class constant, read through the instance at each use: a positive int.
long max_connection_attempts(py::handle self) {
    py::object attempts = self.attr("MAX_CONNECTION_ATTEMPTS"_name);
    if (!PyLong_CheckExact(attempts.ptr())) velquor::raise_expected("int", attempts);
    // The setting is named also when the count is out of a C long's range.
    int overflow = 0;
    const long count = PyLong_AsLongAndOverflow(attempts.ptr(), &overflow);
    if (count == -1 && PyErr_Occurred()) velquor::raise_pending();
    if (overflow > 0)
        velquor::raise_formatted(PyExc_OverflowError, "MAX_CONNECTION_ATTEMPTS must be at most %ld, got %S", LONG_MAX,
                                 attempts.ptr());
    if (overflow < 0 || count < 1)
        velquor::raise_formatted(PyExc_ValueError, "MAX_CONNECTION_ATTEMPTS must be at least 1, got %S", attempts.ptr());
    return count;
}

// Only a failure to reach the database is tried again, once more after a pause of a second.
void establish_connection(py::handle self, py::handle access_key) {
    exact_str(access_key, "access_key");
    const long attempts = max_connection_attempts(self);
    for (long attempt = 0; attempt < attempts; ++attempt) {
        py::object failure =
            velquor::error_of([&] { self.attr("_establish_connection"_name)(access_key); }, mirror_link_fault);
        if (!failure) return;
        if (attempt >= max_connection_attempts(self) - 1) velquor::raise_again(failure);
        sleep(1);
    }
}

void _establish_connection(py::handle self, py::handle access_key) {
    exact_str(access_key, "access_key");
    if (py::object failure = velquor::error_of([&] { self.attr("_StoreGateway__connect"_name)(access_key); })) {
        velquor::HandlingScope scope(failure);
        self.attr("_StoreGateway__raise_connection_error"_name)(failure);
    }
    py::object connection = field_value(gateway(self).connection);
    connection.attr("cursor_factory"_name) = query_pointer;
    connection.attr("autocommit"_name) = true;
}

void connect(py::handle self, py::handle access_key) {
    validate_access_key(self, exact_str(access_key, "access_key"));
    StoreGatewayObject& fields = gateway(self);
    py::object connection = pg2_connect(
        py::arg("database_name") = kDatabaseName, py::arg("user_name") = field_value(fields.user_name),
        py::arg("password") = field_value(fields.password), py::arg("port") = kPort,
        py::arg("default_host_address") = field_value(fields.default_host_address),
        py::arg("connect_from_public_internet") = !reads_as_superuser(self));
    set_field(fields.connection, connection);
}

[[noreturn]] void raise_connection_error(py::handle, py::handle exception) {
    velquor::require_instance(exception, PyExc_Exception, "exception");
    py::object text = py::str(exception).attr("lower"_name)();
    if (velquor::contains(text, "no such user")) velquor::raise_from_none(wrong_user_error);
    if (velquor::contains(text, "authentication failed")) velquor::raise_from_none(invalid_password_error);
    if (velquor::contains(text, "no more connections allowed (max_client_conn)"))
        velquor::raise_from_none(link_quota_fault);
    // Built while the driver's error is being handled, so the fault's record carries its traceback.
    velquor::raise_from_none(mirror_link_fault(py::arg("exception") = exception));
}

void exit(py::handle self, const py::args&) {
    field_value(gateway(self).connection).attr("close"_name)();
    raw_results_cache.get().attr("save_cache_to_persistent_disk"_name)(query_pointer.attr("cache"_name));
}

void define_entering_and_leaving(py::module_ m) {
    gateway_class(m)
        .method("__enter__", &enter, "Connects and returns the gateway.")
        .method("__exit__", &exit, "Closes the connection and saves the raw-results cache.")
        .method("establish_connection", &establish_connection, py::arg("access_key"), py::pos_only(),
                "Connects, trying once more after a pause when the database cannot be reached.")
        .method("_establish_connection", &_establish_connection, py::arg("access_key"), py::pos_only(),
                "One connection attempt with its errors translated; then the connection is configured.")
        .method("_StoreGateway__connect", &connect, py::arg("access_key"), py::pos_only(),
                "Checks the access key and opens the connection.")
        .classmethod("_StoreGateway__raise_connection_error", &raise_connection_error, py::arg("cls"), py::arg("exception"),
                     py::pos_only(), "Raises the package's error for a failed connection.")
        .attr("MAX_CONNECTION_ATTEMPTS", py::int_(2));
}

// ---- The query path ---------------------------------------------------------------------------------

py::object get(py::handle self, py::handle sql_query, py::handle access_key, py::handle parameters,
               py::handle exempt_from_rate_limiting, py::handle cache_result, py::handle coerce_to_iterable) {
    exact_strs({{sql_query, "sql_query"}, {access_key, "access_key"}});
    py::object result;
    py::object failure = velquor::error_of([&] {
        result = self.attr("_get"_name)(sql_query, access_key, parameters, exempt_from_rate_limiting, cache_result,
                                        coerce_to_iterable);
    });
    if (!failure) return result;
    {
        velquor::HandlingScope scope(failure);
        self.attr("_raise_sql_query_execution_error"_name)(failure);
    }
    velquor::raise_again(failure);  // the translation always raises; this keeps a replaced one from hiding the failure
}

py::object _get(py::handle self, py::handle sql_query, py::handle access_key, py::handle parameters,
          py::handle exempt_from_rate_limiting, py::handle cache_result, py::handle coerce_to_iterable) {
    exact_strs({{sql_query, "sql_query"}, {access_key, "access_key"}});
    py::object raw = self.attr("_StoreGateway__execute_sql_query"_name)(sql_query, access_key, parameters,
                                                                   exempt_from_rate_limiting, cache_result);
    if (py::len(raw) == 0) return truth(coerce_to_iterable) ? py::object(py::list()) : py::object(py::none());
    return self.attr("_StoreGateway__parse_raw_result"_name)(raw, coerce_to_iterable);
}

py::object run_on_own_cursor(py::handle self, py::handle sql_query, py::handle access_key, py::handle parameters,
                             py::handle exempt_from_rate_limiting, py::handle cache_result) {
    validate_access_key(self, access_key);
    py::object raw;
    // psycopg2 releases the GIL while the statement runs; nothing here holds a lock meanwhile.
    velquor::with_context(field_value(gateway(self).connection).attr("cursor"_name)(), [&](const py::object& cursor) {
        py::object wire =
            self.attr("_StoreGateway__build_encrypted_sql_query"_name)(sql_query, parameters, exempt_from_rate_limiting, cursor);
        raw = cursor.attr("execute"_name)(wire, cache_result);
    });
    return raw;
}

py::object execute_sql_query(py::handle self, py::handle sql_query, py::handle access_key, py::handle parameters,
                             py::handle exempt_from_rate_limiting, py::handle cache_result) {
    exact_strs({{sql_query, "sql_query"}, {access_key, "access_key"}});
    py::object raw;
    py::object failure = velquor::error_of(
        [&] { raw = run_on_own_cursor(self, sql_query, access_key, parameters, exempt_from_rate_limiting, cache_result); },
        interface_error);
    if (!failure) return raw;
    if (velquor::contains(py::str(failure), "already closed")) velquor::raise_from_none(link_lost_fault);
    velquor::raise_again(failure);
}

// The community account's counted statements carry the client's address; nothing else does.
py::bytes client_full_address(bool exempt) {
    if (!truth(api_config.attr("_using_community_user"_name)())) return py::bytes();
    if (exempt) return py::bytes();
    return velquor::expect_exact_bytes(get_client_full_address());
}

// The token of statement + client address + marker.
py::bytes seal_statement(const py::bytes& statement, bool exempt, py::handle encrypter) {
    py::bytes address = client_full_address(exempt);
    py::bytes payload = velquor::join_bytes({velquor::bytes_view(statement), velquor::bytes_view(address), kStatementMarker});
    return velquor::expect_exact_bytes(encrypter_type.encrypt(encrypter, payload, velquor::internal_access_key()));
}

// The bound statement, sealed for every user but the superuser; without the exemption prefix.
py::bytes encrypt_sql_query(py::handle text, py::handle parameters, bool exempt, py::handle cursor, bool superuser,
                            py::handle encrypter) {
    // Without parameters the text skips the driver's binding, so every '%' reaches the server as written.
    py::bytes statement = truth(parameters) ? velquor::expect_exact_bytes(cursor.attr("mogrify"_name)(text, parameters))
                                            : py::bytes(velquor::owned(PyUnicode_AsUTF8String(text.ptr())));
    if (superuser) return statement;
    return seal_statement(statement, exempt, encrypter);
}

py::bytes build_encrypted_sql_query(py::handle self, py::handle sql_query, py::handle parameters,
                                    py::handle exempt_from_rate_limiting, py::handle cursor) {
    py::str text = velquor::owned(compress_sql_query(exact_str(sql_query, "sql_query").ptr()));
    const bool exempt = truth(exempt_from_rate_limiting);
    py::bytes wire = encrypt_sql_query(text, parameters, exempt, cursor, reads_as_superuser(self),
                                       field_value(gateway(self).encrypter));
    if (exempt && !reads_as_superuser(self)) wire = velquor::join_bytes({kExemptPrefix, velquor::bytes_view(wire)});
    return wire;
}

void define_query_path(py::module_ m) {
    gateway_class(m)
        .method("get", &get, py::arg("sql_query"), py::arg("access_key"), py::kw_only(),
                py::arg("parameters") = py::none(), py::arg("exempt_from_rate_limiting") = true,
                py::arg("cache_result") = false, py::arg("coerce_to_iterable") = false,
                "The shaped result of a statement, with every failure turned into the package's own error.")
        .method("_get", &_get, py::arg("sql_query"), py::arg("access_key"), py::arg("parameters"),
                py::arg("exempt_from_rate_limiting"), py::arg("cache_result"), py::arg("coerce_to_iterable"),
                "The shaped result of a statement; failures are not translated.")
        .method("_StoreGateway__execute_sql_query", &execute_sql_query, py::arg("sql_query"), py::arg("access_key"),
                py::arg("parameters"), py::arg("exempt_from_rate_limiting"), py::arg("cache_result"),
                "The raw rows of a statement, run on a cursor of its own.")
        .method("_StoreGateway__build_encrypted_sql_query", &build_encrypted_sql_query, py::arg("sql_query"),
                py::arg("parameters"), py::arg("exempt_from_rate_limiting"), py::arg("cursor"),
                "The bytes sent for a statement: compressed, bound and, but for the superuser, sealed.");
}

// ---- Result shapes and error translation ---------------------------------------------------------

// The server answers a statement over a limit with one text cell that starts with the name of the
// error class; this is the fixed table of those names.
struct RateLimitName {
    const char* name;
    py::handle* error;
};
const RateLimitName kRateLimitNames[] = {
    {"RateLimitExceededError", &rate_limit_exceeded_error},
    {"DailyRateLimitExceededError", &daily_rate_limit_exceeded_error},
};

const RateLimitName* rate_limit_name_of(py::handle text) {
    for (const RateLimitName& entry : kRateLimitNames)
        if (velquor::starts_with(text, entry.name)) return &entry;
    return nullptr;
}

bool references_rate_limit_exceeded_error(py::handle s) { return rate_limit_name_of(exact_str(s, "s")) != nullptr; }

// A text cell is a rate-limit answer when the class's test, as callers see it, says so.
bool is_rate_limit_answer(py::handle cls, py::handle value) {
    return PyUnicode_Check(value.ptr()) && truth(cls.attr("references_rate_limit_exceeded_error"_name)(value));
}

py::object parse_raw_result(py::handle cls, py::handle raw_result, py::handle coerce_to_iterable) {
    const size_t rows = py::len(raw_result);
    if (rows == 0) velquor::raise_error(PyExc_ValueError, "A result without rows has no shape.");
    py::object first_row = raw_result[py::int_(0)];
    const size_t cells = py::len(first_row);
    if (cells == 0) velquor::raise_error(PyExc_ValueError, "The result's rows have no cells.");
    // A new list of the same row tuples: the cursor's list may be the one kept in the raw-results
    // cache, and a caller's change to it must not reach later callers of the statement.
    if (rows > 1 && cells > 1) return velquor::owned(PySequence_List(raw_result.ptr()));
    if (rows > 1) {
        py::list column;
        for (py::handle row : raw_result) column.append(row[py::int_(0)]);
        return column;
    }
    if (cells > 1) return first_row;
    return cls.attr("_StoreGateway__parse_elementary_result"_name)(py::arg("elementary_result") = first_row[py::int_(0)],
                                                              py::arg("coerce_to_iterable") = coerce_to_iterable);
}

py::object parse_elementary_result(py::handle cls, py::handle elementary_result, py::handle coerce_to_iterable) {
    // A rate-limit answer stays a bare text, so that the back-off recognises it.
    if (is_rate_limit_answer(cls, elementary_result) || !truth(coerce_to_iterable))
        return py::reinterpret_borrow<py::object>(elementary_result);
    py::list single;
    single.append(elementary_result);
    return single;
}

[[noreturn]] void raise_sql_query_execution_error(py::handle, py::handle exception) {
    velquor::require_instance(exception, PyExc_Exception, "exception");
    py::str message(exception);
    if (velquor::is_instance(exception, link_lost_fault)) velquor::raise(exception);
    if (velquor::is_instance(exception, insufficient_privilege)) velquor::raise_from_none(no_plan_fault);
    if (velquor::contains(message, "query_wait_timeout")) velquor::raise_from_none(query_wait_timeout_error);
    // Built while the failure is handled, so the fault's ERROR record carries its traceback.
    velquor::raise_from_none(fetch_call_fault(message, exception));
}

void define_result_shapes(py::module_ m) {
    gateway_class(m)
        .classmethod("_StoreGateway__parse_raw_result", &parse_raw_result, py::arg("cls"), py::pos_only(),
                     py::arg("raw_result"), py::arg("coerce_to_iterable"),
                     "A value, a row, a column or the rows, by the raw result's row and cell counts.")
        .classmethod("_StoreGateway__parse_elementary_result", &parse_elementary_result, py::arg("cls"),
                     py::pos_only(), py::kw_only(), py::arg("elementary_result"), py::arg("coerce_to_iterable"),
                     "The one cell of a result, in a list when asked for, but a rate-limit text as it is.")
        .classmethod("_raise_sql_query_execution_error", &raise_sql_query_execution_error, py::arg("cls"),
                     py::arg("exception"), py::pos_only(), "Raises the package's error for a failed statement.")
        .staticmethod("references_rate_limit_exceeded_error", &references_rate_limit_exceeded_error, py::arg("s"),
                      "Whether a text is the service's answer to a statement over a rate limit.");
}

// ---- Back-off on rate limits -----------------------------------------------------------------------

// Raised as a Python error, so that the reading of the text reports it like any other.
[[noreturn]] void refuse_rate_limit_form(const char* reason) { velquor::raise_error(PyExc_ValueError, reason); }

// The arguments of `Name(...)` as literals: the text is parsed, never run, and anything but a call
// of that very name with literal positional arguments is refused.
py::tuple literal_arguments(py::handle text, const char* name) {
    py::object call = ast.attr("parse"_name)(text, py::arg("mode") = "eval").attr("body"_name);
    const bool plain_call = velquor::is_instance(call, ast.attr("Call"_name)) &&
                            velquor::is_instance(call.attr("func"_name), ast.attr("Name"_name)) &&
                            velquor::equals(call.attr("func"_name).attr("id"_name), name) && py::len(call.attr("keywords"_name)) == 0;
    if (!plain_call) refuse_rate_limit_form("not a call of the error class with positional literals");
    py::list arguments;
    for (py::handle argument : call.attr("args"_name)) arguments.append(ast.attr("literal_eval"_name)(argument));
    return py::tuple(arguments);
}

py::object read_rate_limit_text(py::handle text) {
    const RateLimitName* entry = rate_limit_name_of(text);
    if (entry == nullptr) refuse_rate_limit_form("no error class of the rate-limit table names it");
    const Py_ssize_t name_length = static_cast<Py_ssize_t>(std::char_traits<char>::length(entry->name));
    py::str rest = velquor::owned(PyUnicode_Substring(text.ptr(), name_length, PY_SSIZE_T_MAX));
    py::handle error = *entry->error;
    if (py::len(rest) == 0) return error();
    // The rest has the form of an exception's repr: its arguments in parentheses, right after the name.
    if (!velquor::starts_with(rest, "(") || !velquor::ends_with(rest, ")"))
        refuse_rate_limit_form("no parenthesised arguments after the error class's name");
    return error(*literal_arguments(text, entry->name));
}

// The error a rate-limit text names, built from the literals it carries. A text of another form
// cannot be honoured: it fails the call with FetchCallFault, which the back-off does not retry.
py::object rate_limit_error(py::handle text) {
    py::object error;
    py::object unreadable = velquor::error_of([&] { error = read_rate_limit_text(text); });
    if (!unreadable) return error;
    velquor::HandlingScope scope(unreadable);
    py::object message =
        velquor::owned(PyUnicode_FromFormat("The service's rate-limit answer '%.200U' cannot be read.", text.ptr()));
    velquor::raise_from_none(fetch_call_fault(message, unreadable));
}

// One attempt; the class attribute is the back-off wrapper around it.
py::object get_with_backoff(py::handle self, py::handle sql_query, py::handle access_key, py::handle parameters,
                                 py::handle coerce_to_iterable) {
    exact_strs({{sql_query, "sql_query"}, {access_key, "access_key"}});
    py::object result = self.attr("get"_name)(sql_query, access_key, py::arg("parameters") = parameters,
                                         py::arg("coerce_to_iterable") = coerce_to_iterable,
                                         py::arg("exempt_from_rate_limiting") = false);
    if (is_rate_limit_answer(py::type::of(self), result)) velquor::raise_from_none(rate_limit_error(result));
    return result;
}

// Exponential waits with full jitter, capped at five minutes, retried without end. The wait
// generator and the jitter are the module's globals at each call, so tests can steer the waits.
void define_backoff(py::module_ m) {
    py::object cls = gateway_class(m).get();
    py::cpp_function attempt(&get_with_backoff, py::name("get_with_backoff"), py::scope(cls), py::arg("self"),
                             py::arg("sql_query"), py::arg("access_key"), py::kw_only(),
                             py::arg("parameters") = py::none(), py::arg("coerce_to_iterable") = false,
                             py::doc("The shaped result of a statement that counts against the rate limit; rate "
                                     "limits are waited out."));
    py::cpp_function wait_generator([](py::kwargs kwargs) { return expo(**kwargs); }, py::name("expo"));
    py::cpp_function jitter([](py::handle value) { return full_jitter(value); }, py::name("full_jitter"));
    py::object wrap = m.attr("on_exception"_name)(wait_generator, rate_limit_exceeded_error, py::arg("max_tries") = py::none(),
                                             py::arg("max_time") = py::none(), py::arg("jitter") = jitter,
                                             py::arg("max_value") = kMaxBackoffWait);
    py::object wrapper = wrap(attempt);
    wrapper.attr("__qualname__"_name) = "StoreGateway.get_with_backoff";
    cls.attr("get_with_backoff"_name) = wrapper;
}

// ---- Reference tables ---------------------------------------------------------------------------------

constexpr const char* kExchangesColumns = "short_name";
constexpr const char* kMetricsColumns = "short_name, name, applicable_to_log_returns, confidence_level";

py::object get_table(py::handle self, py::handle table_name, py::handle access_key) {
    exact_strs({{table_name, "table_name"}, {access_key, "access_key"}});
    py::str name = py::reinterpret_borrow<py::str>(table_name);
    velquor::require_reference_table(name);
    return self.attr("_get_table"_name)(self.attr("_parse_table_name"_name)(name), access_key);
}

py::str parse_table_name(py::handle, py::handle table_name) {
    py::str name = exact_str(table_name, "table_name");
    return velquor::equals(name, "metrics") ? py::str("public_metrics") : name;
}

py::str define_table_columns(py::handle, py::handle table_name) {
    return velquor::equals(exact_str(table_name, "table_name"), "exchanges") ? kExchangesColumns : kMetricsColumns;
}

py::object _get_table(py::handle self, py::handle table_name, py::handle access_key) {
    exact_strs({{table_name, "table_name"}, {access_key, "access_key"}});
    py::str columns = self.attr("_define_table_columns"_name)(table_name);
    const std::string line = "\n            ";
    py::str statement = py::str(line + "SELECT ") + columns + py::str(line + "FROM ") + py::str(table_name) +
                        py::str(line + "WHERE" + line + "short_name <> 'N/A';\n        ");
    return self.attr("_StoreGateway__get_table"_name)(statement, access_key, columns, table_name);
}

// The rows of a shaped result: a table of one row comes back as a bare value or one row tuple.
py::object as_rows(py::object data) {
    if (data.is_none() || PyList_Check(data.ptr())) return data;
    py::list rows;
    rows.append(PyTuple_Check(data.ptr()) ? data : py::object(py::make_tuple(data)));
    return rows;
}

// `_StoreGateway__get_table`: a class-private name whose stripped form is taken gets `private_`.
py::object private_get_table(py::handle self, py::handle sql_query, py::handle access_key,
                                  py::handle table_columns, py::handle table_name) {
    exact_strs({{sql_query, "sql_query"}, {access_key, "access_key"}, {table_columns, "table_columns"},
                {table_name, "table_name"}});
    py::object data = as_rows(self.attr("get"_name)(sql_query, access_key));
    py::object columns = table_columns.attr("split"_name)(", ");
    py::object frame = pandas.attr("DataFrame"_name)(py::arg("data") = data, py::arg("columns") = columns,
                                                py::arg("dtype") = velquor::type_handle(PyBaseObject_Type));
    if (velquor::ends_with(table_name, "metrics")) return py::type::of(self).attr("parse_dataframe_values"_name)(frame);
    // The exchanges, then the composite United States target.
    py::list usa_cell;
    usa_cell.append("USA");
    py::dict usa;
    usa[columns[py::int_(0)]] = usa_cell;
    return pandas.attr("concat"_name)(py::make_tuple(frame, pandas.attr("DataFrame"_name)(usa)), py::arg("ignore_index") = true);
}

py::object parse_dataframe_values(py::handle df) {
    py::object cells = df.attr("iat"_name);
    const py::object column_names = df.attr("columns"_name);
    const size_t columns = py::len(column_names), rows = py::len(df);
    for (size_t column = 0; column < columns; ++column) {
        py::object label = column_names[py::int_(column)];
        if (PyUnicode_Check(label.ptr()) && velquor::equals(label, "short_name")) continue;
        for (size_t row = 0; row < rows; ++row) {
            py::tuple at = py::make_tuple(row, column);
            py::object cell = cells[at];
            if (PyUnicode_Check(cell.ptr())) cells[at] = velquor::owned(header(cell.ptr()));
        }
    }
    return py::reinterpret_borrow<py::object>(df);
}

void define_reference_tables(py::module_ m) {
    gateway_class(m)
        .method("get_table", &get_table, py::arg("table_name"), py::arg("access_key"),
                "The 'exchanges' or 'metrics' reference table as a data frame.")
        .classmethod("_parse_table_name", &parse_table_name, py::arg("cls"), py::arg("table_name"), py::pos_only(),
                     "The database table behind a reference table's name.")
        .method("_get_table", &_get_table, py::arg("table_name"), py::arg("access_key"),
                "A database table's reference columns as a data frame.")
        .classmethod("_define_table_columns", &define_table_columns, py::arg("cls"), py::arg("table_name"),
                     py::pos_only(), "The columns read from a reference table, joined by ', '.")
        .method("_StoreGateway__get_table", &private_get_table, py::arg("sql_query"), py::arg("access_key"),
                py::arg("table_columns"), py::arg("table_name"), "A reference table read by its statement.")
        .staticmethod("parse_dataframe_values", &parse_dataframe_values, py::arg("df"),
                      "Passes the text cells of every column but 'short_name' through `header`, in place.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The store gateway: credentials, connection, queries and their results.";
    bind_at_load();
    define_type_aliases(m);
    define_store_gateway(m);
    define_entering_and_leaving(m);
    define_query_path(m);
    define_result_shapes(m);
    define_backoff(m);
    define_reference_tables(m);
}
