// RemoteLogSink: a logging handler that ships each record, formatted and Fernet-encrypted, with the
// signed-in user's name and API key, to the service's web host. Each record is sent on a daemon
// thread of its own, so the code that logs never waits; a failed send is dropped.
#include "velquor/abi/encrypter.hpp"
#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/text.hpp"
#include "velquor/threads.hpp"

using namespace velquor::literals;

namespace {

constexpr const char* kClientLogPath = "/communication/client_logging";
constexpr double kConnectTimeout = 6.05;
constexpr double kReadTimeout = 5.0;

velquor::EncrypterBinding encrypter;
velquor::LateBound sessions_wrapper_class;  // SessionsWrapper, looked up at each construction
py::handle api_config;
py::handle handler_base;    // logging.Handler
py::handle positive_float;  // the timeouts' declared type, which the module does not hold

// The companions are names of the module.
const velquor::Import imports[] = {
    velquor::Import::late("velquor.velquor.back_end._https_sessions_wrapper", "SessionsWrapper", &sessions_wrapper_class),
    velquor::Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    velquor::Import::held("velquor.velquor.back_end._logging.utils.decorators", "disable_logging"),
    velquor::Import::kept_only("logging", "Handler", &handler_base),
    velquor::Import::kept_only("pydantic", "PositiveFloat", &positive_float),
};

// The constructor's and close's work besides the base handler's.

void init(py::handle self, py::args args, py::kwargs kwargs) {
    self.attr("sessions_wrapper"_name) = sessions_wrapper_class();
    handler_base.attr("__init__"_name)(self, *args, **py::dict(kwargs));
}

void close(py::handle self) {
    self.attr("sessions_wrapper"_name).attr("close"_name)();
    handler_base.attr("close"_name)(self);
}

// On the logging thread: only a thread is started, and nobody waits for it.
void emit(py::handle self, py::handle record) {
    velquor::start_daemon_thread(self.attr("_emit"_name), py::make_tuple(record));
}

py::str client_log_address() {
    return py::str("{}{}").format(api_config.attr("WEB_HOST_ADDRESS"_name), kClientLogPath);
}

// On the worker thread: the credentials and the record's text are taken now, not when logged.
void _emit(py::handle self, py::handle record) {
    if (!velquor::truth(api_config.attr("_client_provided_credentials"_name)())) return;
    py::dict payload;
    payload["encrypted_message"] = self.attr("_RemoteLogSink__assemble_encrypted_message"_name)(record);
    payload["user_name"] = api_config.attr("_user_name"_name);
    payload["api_key"] = api_config.attr("_api_key"_name);
    self.attr("_RemoteLogSink__send_post_request"_name)(py::arg("url") = client_log_address(), py::arg("json") = payload);
}

py::str assemble_encrypted_message(py::handle self, py::handle record) {
    py::object cipher = encrypter.make();
    py::object text = velquor::expect_exact_or_none(self.attr("format"_name)(record), &PyUnicode_Type);
    py::object token = encrypter.encrypt(cipher, text, velquor::internal_access_key());
    if (!PyBytes_CheckExact(token.ptr())) velquor::raise_expected("bytes", token);
    return velquor::decode_utf8(token);
}

// Parsed by hand: pybind11 would answer a wrong call with the arguments it got, API key included.
void send_post_request(py::handle self, py::args args, py::kwargs kwargs) {
    auto [given_url, given_json] = velquor::parse_arguments(args.ptr(), kwargs.ptr(), "|$OO:__send_post_request", {"url", "json"});
    PyObject* url = velquor::required_keyword(given_url, "__send_post_request", "url");
    PyObject* json = velquor::required_keyword(given_json, "__send_post_request", "json");
    velquor::exact_str(url, "url");
    velquor::require_exact(json, &PyDict_Type, "json");
    try {
        py::object timeout = py::make_tuple(self.attr("CONNECT_TIMEOUT"_name), self.attr("READ_TIMEOUT"_name));
        self.attr("sessions_wrapper"_name).attr("request"_name)(
            py::arg("method") = "POST", py::arg("url") = py::handle(url), py::arg("attempt_secure_request_first") = false,
            py::arg("json") = py::handle(json), py::arg("timeout") = timeout);
    } catch (py::error_already_set& failure) {
        // A lost record is better than a logging call that fails or waits: every failure of the
        // send is dropped silently. An interrupt or an exit is no failure of the send: it goes on.
        if (!failure.matches(PyExc_Exception)) throw;
    } catch (velquor::ThreadExit&) {
        // The interpreter is ending this thread: that is no failure of the send either.
        throw;
    } catch (...) {
        // The same for a failure that is not (yet) a Python error.
    }
}

py::dict class_namespace(py::module_ m) {
    py::dict namespace_ =
        velquor::class_constants(m, {{"CONNECT_TIMEOUT", "Final", positive_float, py::float_(kConnectTimeout)},
                                     {"READ_TIMEOUT", "Final", positive_float, py::float_(kReadTimeout)}});
    namespace_["__annotations__"]["sessions_wrapper"] = velquor::annotation(m, "SessionsWrapper");
    namespace_["__doc__"] = "A logging handler that sends each record, encrypted, to the service's web host.";
    return namespace_;
}

// The sending method, wrapped so that logging is off on the sending thread while it runs.
py::object silenced_send_post_request(py::module_ m, py::handle cls) {
    py::cpp_function plain(&send_post_request, py::name("__send_post_request"), py::scope(cls),
                           "Posts one record's members to the web host; every failure is dropped.");
    return m.attr("disable_logging"_name)(plain);
}

void define_remote_log_sink(py::module_ m) {
    velquor::ClassBuilder builder(m, "RemoteLogSink", py::make_tuple(handler_base), class_namespace(m));
    builder.method("__init__", &init, "Makes the sink's HTTPS wrapper, then the handler.")
        .method("close", &close, "Closes the HTTPS wrapper, then the handler.")
        .method("emit", &emit, py::arg("record"), "Starts the thread that sends the record, and returns.")
        .method("_emit", &_emit, py::arg("record"), "Sends the record when the user's credentials are set.")
        .method("_RemoteLogSink__assemble_encrypted_message", &assemble_encrypted_message, py::arg("record"),
                "The token of the formatted record, as text.")
        .attr("_RemoteLogSink__send_post_request", silenced_send_post_request(m, builder.get()))
        .final();
}

}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "A logging handler that ships encrypted records to the service.";
    encrypter = velquor::EncrypterBinding::bind();
    define_remote_log_sink(m);
}
