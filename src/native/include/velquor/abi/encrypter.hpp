// `Encrypter` (module velquor.velquor.back_end._utils.encrypter) as the modules that seal or open
// texts bind it when they load: its instance layout and its C-level method table.
//
// A binder keeps one binding for the life of the module and calls through it; nothing is looked
// up by attribute name:
//
//     velquor::EncrypterBinding encrypter;                         // module-wide
//     encrypter = velquor::EncrypterBinding::bind();                // in the module's init
//     py::object cipher = encrypter.make();                         // Encrypter(): reads the key
//     py::object token = encrypter.encrypt(cipher, text, velquor::internal_access_key());
//     py::object plain = encrypter.decrypt(cipher, token, velquor::internal_access_key());
//
// `bind` fails the import with ImportError when the type's instance size or the method table's
// signature differs from what this header says. The table's functions do exactly what the
// Python methods `encrypt` and `decrypt` do (same argument checks, same errors); a Python
// subclass's overrides of those methods are not seen by calls through the table.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

inline constexpr const char* kEncrypterModule = "velquor.velquor.back_end._utils.encrypter";

// An instance: the object header and the cipher (a `_CoreEncrypter`, a Fernet object), made by
// the constructor and never replaced. Nothing else: no instance dictionary.
struct EncrypterObject {
    PyObject_HEAD
    PyObject* cipher;
};

// The C-level operations. Each takes an Encrypter instance as `self`; on failure it returns
// nullptr (or -1) with the Python error set.
struct EncrypterMethods {
    // New reference to the token (bytes) of `message` (str or exactly bytes).
    PyObject* (*encrypt)(PyObject* self, PyObject* message, PyObject* access_key);
    // New reference to the text (str) that `token` (exactly bytes) holds.
    PyObject* (*decrypt)(PyObject* self, PyObject* token, PyObject* access_key);
    // 0 when `access_key` (an exact str) is the internal access key; else SilentDenialFault.
    int (*validate_access_key)(PyObject* self, PyObject* access_key);
};

// The table is published in the module's entry-point table under this name and signature; the
// signature names the members, so a table with other members is refused at bind time.
inline constexpr const char* kEncrypterMethodsEntry = "Encrypter";
inline constexpr const char* kEncrypterMethodsSignature =
    "velquor::EncrypterMethods {encrypt, decrypt, validate_access_key}";

class EncrypterBinding {
public:
    // Imports the encrypter module and checks the layout and the table.
    static EncrypterBinding bind();

    // A new Encrypter (built with the cipher key the settings hold now).
    py::object make() const;
    py::object encrypt(py::handle self, py::handle message, py::handle access_key) const;
    py::object decrypt(py::handle self, py::handle token, py::handle access_key) const;

private:
    PyTypeObject* type_ = nullptr;
    const EncrypterMethods* methods_ = nullptr;
};

}  // namespace velquor
