// Encrypter: Fernet tokens made and opened with the package's one cipher key (a setting). Its
// layout and C-level method table are bound by the modules that seal or open texts
// (velquor/abi/encrypter.hpp); its Python methods go through the same table.
#include "velquor/abi/encrypter.hpp"
#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/cfunctions.hpp"
#include "velquor/exttype.hpp"
#include "velquor/imports.hpp"
#include "velquor/pickling.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/secrets.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {
using velquor::EncrypterObject;
using velquor::guarded;
using velquor::Import;
using velquor::with_keywords;

py::handle core_encrypter;  // _CoreEncrypter
py::handle fernet;          // the library's cipher, the base of _CoreEncrypter
py::handle masked_text;     // MaskedText, which keeps the key out of every rendering
py::handle api_config;      // APIConfig, read at each construction

const Import imports[] = {
    Import::kept_only("velquor.velquor.back_end._utils.strings.masked_text", "MaskedText", &masked_text),
    Import::kept_only("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    // The library's class stays out of the module's namespace: only the subclass is offered.
    Import::kept_only("cryptography.fernet", "Fernet", &fernet),
};

using EncrypterFields = velquor::ObjectFields<EncrypterObject, &EncrypterObject::cipher>;

py::handle cipher_of(PyObject* self) { return EncrypterFields::of(self).cipher; }

// Texts travel as their UTF-8 bytes; None goes on to the cipher, which refuses it itself.
py::object message_bytes(py::handle message) {
    if (PyUnicode_Check(message.ptr()))
        return velquor::hiding_the_text([&] { return velquor::owned(PyUnicode_AsUTF8String(message.ptr())); });
    if (PyBytes_CheckExact(message.ptr()) || message.is_none()) return py::reinterpret_borrow<py::object>(message);
    velquor::raise_expected("bytes", message);
}

int validate_access_key(PyObject*, PyObject* access_key) {
    return guarded([&] {
        velquor::validate_access_key(access_key);
        return 0;
    });
}

PyObject* encrypt_entry(PyObject* self, PyObject* message, PyObject* access_key) {
    return guarded([&] {
        velquor::validate_access_key(velquor::exact_str(access_key, "access_key"));
        py::object data = message_bytes(message);
        return cipher_of(self).attr("encrypt"_name)(data).release().ptr();
    });
}

PyObject* decrypt_entry(PyObject* self, PyObject* token, PyObject* access_key) {
    return guarded([&] {
        velquor::require_exact(token, &PyBytes_Type, "token");
        velquor::validate_access_key(velquor::exact_str(access_key, "access_key"));
        // No time-to-live: a token never expires.
        py::object plain = cipher_of(self).attr("decrypt"_name)(py::handle(token));
        if (!PyBytes_CheckExact(plain.ptr())) velquor::raise_expected("bytes", plain);
        return velquor::hiding_the_text([&] { return velquor::decode_utf8(plain); }).release().ptr();
    });
}

const velquor::EncrypterMethods method_table = {encrypt_entry, decrypt_entry, validate_access_key};

// Slots and Python methods.

// Built without arguments; a subclass with an __init__ of its own may take some for it.
void fill_encrypter(EncrypterObject& self, PyObject* args, PyObject* kwargs) {
    PyTypeObject* type = Py_TYPE(&self);
    const bool has_arguments = PyTuple_GET_SIZE(args) > 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0);
    if (type->tp_init == PyBaseObject_Type.tp_init && has_arguments)
        velquor::raise_formatted(PyExc_TypeError, "%.200s() takes no arguments", type->tp_name);
    py::object key = masked_text(api_config.attr("CIPHER_KEY"_name));
    velquor::set_field(self.cipher, core_encrypter(py::arg("key") = key));
}

PyObject* encrypt(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        auto [message, access_key] = velquor::parse_arguments(args, kwargs, "OO:encrypt", {"message", "access_key"});
        return method_table.encrypt(self, message, access_key);
    });
}

PyObject* decrypt(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        auto [token, access_key] = velquor::parse_arguments(args, kwargs, "OO:decrypt", {"token", "access_key"});
        return method_table.decrypt(self, token, access_key);
    });
}

PyMethodDef methods[] = {
    {"encrypt", with_keywords(encrypt), METH_VARARGS | METH_KEYWORDS,
     "encrypt($self, /, message, access_key)\n--\n\nThe Fernet token (bytes) of a text or of bytes."},
    {"decrypt", with_keywords(decrypt), METH_VARARGS | METH_KEYWORDS,
     "decrypt($self, /, token, access_key)\n--\n\nThe text that a Fernet token holds."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Encrypter()\n--\n\nFernet encryption with the package's cipher key.")},
    {Py_tp_new, velquor::slot(EncrypterFields::new_object<fill_encrypter>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec type_definition = {
    "velquor.velquor.back_end._utils.encrypter.Encrypter",
    sizeof(EncrypterObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    slots,
};

void define_core_encrypter(py::module_ m) {
    velquor::ClassBuilder builder(m, "_CoreEncrypter", py::make_tuple(fernet));
    builder.attr("__doc__", py::str("The Fernet cipher behind an Encrypter.")).final();
    core_encrypter = velquor::keep(builder.get());
}

void define_encrypter(py::module_ m) {
    velquor::refuse_pickling(velquor::add_type<EncrypterFields>(m, type_definition));
    velquor::export_entry_point(m, velquor::kEncrypterMethodsEntry, const_cast<velquor::EncrypterMethods*>(&method_table),
                                velquor::kEncrypterMethodsSignature);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "Fernet encryption behind the internal access key.";
    define_core_encrypter(m);
    define_encrypter(m);
}
