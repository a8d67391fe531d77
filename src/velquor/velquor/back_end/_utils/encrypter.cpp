// Encrypter: Fernet tokens made and opened with the package's one cipher key (a setting). Its
// layout and C-level method table are bound by the modules that seal or open texts
// (velquor/encrypter.hpp); its Python methods go through the same table.
#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/capi.hpp"
#include "velquor/encrypter.hpp"
#include "velquor/errors.hpp"
#include "velquor/exttype.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;
using velquor::EncrypterObject;
using velquor::guarded;
using velquor::with_keywords;

py::handle core_encrypter;  // _CoreEncrypter
py::handle masked_text;     // MaskedText, which keeps the key out of every rendering
py::handle api_config;      // APIConfig, read at each construction

EncrypterObject* as_encrypter(PyObject* self) { return reinterpret_cast<EncrypterObject*>(self); }

py::handle cipher_of(PyObject* self) { return as_encrypter(self)->cipher; }

// The host's encoding and decoding errors hold the whole text they failed on, here a secret. The
// error raised instead has the same class, codec, position and reason, so the same message, and
// holds only the characters it failed on, in place; the rest is blanked.
[[noreturn]] void raise_without_the_text(const py::error_already_set& failure) {
    py::object error = failure.value();
    py::object text = error.attr("object");
    const auto start = error.attr("start").cast<Py_ssize_t>();
    const auto end = error.attr("end").cast<Py_ssize_t>();
    py::object blank = PyBytes_Check(text.ptr()) ? py::object(py::bytes("\0", 1)) : py::object(py::str("\0", 1));
    auto repeated = [&](Py_ssize_t times) { return velquor::owned(PySequence_Repeat(blank.ptr(), times)); };
    py::object failed = velquor::owned(PySequence_GetSlice(text.ptr(), start, end));
    py::object kept = velquor::owned(PySequence_Concat(repeated(start).ptr(), failed.ptr()));
    kept = velquor::owned(PySequence_Concat(kept.ptr(), repeated(py::len(text) - end).ptr()));
    velquor::raise(py::type::of(error)(error.attr("encoding"), kept, start, end, error.attr("reason")));
}

// Runs `convert`; an encoding or decoding error leaves without the text it failed on.
template <typename Convert>
py::object hiding_the_text(Convert&& convert) {
    try {
        return convert();
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_UnicodeError)) throw;
        raise_without_the_text(failure);
    }
}

// Texts travel as their UTF-8 bytes; None goes on to the cipher, which refuses it itself.
py::object message_bytes(py::handle message) {
    if (PyUnicode_Check(message.ptr()))
        return hiding_the_text([&] { return velquor::owned(PyUnicode_AsUTF8String(message.ptr())); });
    if (PyBytes_CheckExact(message.ptr()) || message.is_none()) return py::reinterpret_borrow<py::object>(message);
    velquor::raise_expected("bytes", message);
}

int validate_access_key(PyObject*, PyObject* access_key) {
    return guarded([&] {
        velquor::validate_access_key(access_key);
        return 0;
    }, -1);
}

PyObject* encrypt(PyObject* self, PyObject* message, PyObject* access_key) {
    return guarded([&] {
        velquor::validate_access_key(velquor::exact_str(access_key, "access_key"));
        py::object data = message_bytes(message);
        return cipher_of(self).attr("encrypt")(data).release().ptr();
    });
}

PyObject* decrypt(PyObject* self, PyObject* token, PyObject* access_key) {
    return guarded([&] {
        velquor::require_exact(token, &PyBytes_Type, "token");
        velquor::validate_access_key(velquor::exact_str(access_key, "access_key"));
        // No time-to-live: a token never expires.
        py::object plain = cipher_of(self).attr("decrypt")(py::handle(token));
        if (!PyBytes_CheckExact(plain.ptr())) velquor::raise_expected("bytes", plain);
        return hiding_the_text([&] { return velquor::decode_utf8(plain); }).release().ptr();
    });
}

const velquor::EncrypterMethods method_table = {encrypt, decrypt, validate_access_key};

// Slots and Python methods.

bool has_arguments(PyObject* args, PyObject* kwargs) {
    return PyTuple_GET_SIZE(args) > 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0);
}

// Built without arguments; a subclass with an __init__ of its own may take some for it.
PyObject* encrypter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        if (type->tp_init == PyBaseObject_Type.tp_init && has_arguments(args, kwargs)) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments", type->tp_name);
            throw py::error_already_set();
        }
        py::object key = masked_text(api_config.attr("CIPHER_KEY"));
        py::object cipher = core_encrypter(py::arg("key") = key);
        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) throw py::error_already_set();
        as_encrypter(self)->cipher = cipher.release().ptr();
        return self;
    });
}

int encrypter_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_encrypter(self)->cipher);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int encrypter_clear(PyObject* self) {
    Py_CLEAR(as_encrypter(self)->cipher);
    return 0;
}

void encrypter_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    encrypter_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* encrypter_encrypt(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"message", "access_key", nullptr};
    PyObject* message = nullptr;
    PyObject* access_key = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:encrypt", const_cast<char**>(keywords), &message, &access_key))
        return nullptr;
    return method_table.encrypt(self, message, access_key);
}

PyObject* encrypter_decrypt(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"token", "access_key", nullptr};
    PyObject* token = nullptr;
    PyObject* access_key = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:decrypt", const_cast<char**>(keywords), &token, &access_key))
        return nullptr;
    return method_table.decrypt(self, token, access_key);
}

PyMethodDef methods[] = {
    {"encrypt", with_keywords(encrypter_encrypt), METH_VARARGS | METH_KEYWORDS,
     "encrypt($self, /, message, access_key)\n--\n\nThe Fernet token (bytes) of a text or of bytes."},
    {"decrypt", with_keywords(encrypter_decrypt), METH_VARARGS | METH_KEYWORDS,
     "decrypt($self, /, token, access_key)\n--\n\nThe text that a Fernet token holds."},
    {"__reduce__", velquor::refuse_reduce_method, METH_NOARGS, "Refuses pickling and copying."},
    {"__reduce_ex__", velquor::refuse_reduce_method, METH_O, "Refuses pickling and copying."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Encrypter()\n--\n\nFernet encryption with the package's cipher key.")},
    {Py_tp_new, reinterpret_cast<void*>(encrypter_new)},
    {Py_tp_traverse, reinterpret_cast<void*>(encrypter_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(encrypter_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(encrypter_dealloc)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {
    "velquor.velquor.back_end._utils.encrypter.Encrypter",
    sizeof(EncrypterObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    slots,
};

void import_names() {
    masked_text = velquor::keep(py::module_::import("velquor.velquor.back_end._utils.strings.masked_text").attr("MaskedText"));
    api_config = velquor::keep(py::module_::import("velquor.velquor.back_end.api_config").attr("APIConfig"));
}

// The library's class stays out of the module's namespace: only the subclass is offered.
void define_core_encrypter(py::module_ m) {
    py::object fernet = py::module_::import("cryptography.fernet").attr("Fernet");
    velquor::ClassBuilder builder(m, "_CoreEncrypter", py::make_tuple(fernet));
    builder.attr("__doc__", py::str("The Fernet cipher behind an Encrypter.")).final();
    core_encrypter = velquor::keep(builder.get());
}

void define_encrypter(py::module_ m) {
    velquor::add_type(m, spec);
    velquor::export_entry_point(m, velquor::kEncrypterMethodsEntry, const_cast<velquor::EncrypterMethods*>(&method_table),
                                velquor::kEncrypterMethodsSignature);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Fernet encryption behind the internal access key.";
    import_names();
    define_core_encrypter(m);
    define_encrypter(m);
}
