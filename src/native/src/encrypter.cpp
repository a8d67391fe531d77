/*
 * Connects to the Encrypter type and a table of C functions that another extension module exports.
 * bind fetches both by name, checking the type's instance size and the table's signature, and the
 * methods then call the table's entries with raw object pointers. bind must run before any other
 * method, since they use type_ and methods_.
 */
#include "velquor/abi/encrypter.hpp"

#include "velquor/imports.hpp"

namespace velquor {

EncrypterBinding EncrypterBinding::bind() {
    EncrypterBinding binding;
    binding.type_ = import_type_of<EncrypterObject>(kEncrypterModule, "Encrypter");
    binding.methods_ = static_cast<const EncrypterMethods*>(
        import_entry_point(kEncrypterModule, kEncrypterMethodsEntry, kEncrypterMethodsSignature));
    return binding;
}

py::object EncrypterBinding::make() const {
    // The type is called with no arguments, so the new instance goes through its own constructor.
    return owned(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type_)));
}

py::object EncrypterBinding::encrypt(py::handle self, py::handle message, py::handle access_key) const {
    return owned(methods_->encrypt(self.ptr(), message.ptr(), access_key.ptr()));
}

py::object EncrypterBinding::decrypt(py::handle self, py::handle token, py::handle access_key) const {
    return owned(methods_->decrypt(self.ptr(), token.ptr(), access_key.ptr()));
}

}  // namespace velquor
