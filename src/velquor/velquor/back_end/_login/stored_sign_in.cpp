// stored_sign_in: the user name and API key that the sign-in form saved, encrypted, beside this
// module. A success is remembered for the life of the process; a failure never is.
//
// The file is a pickle, so it is read with an unpickler that builds nothing but what the file may
// hold (a dictionary of texts and Fernet tokens as bytes): no code from the file ever runs. Only a
// regular file is read: a pipe or a device in its place fails the read at once, as a damaged file does.
#include "velquor/abi/encrypter.hpp"
#include "velquor/access_key.hpp"
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/context.hpp"
#include "velquor/files.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"
#include "velquor/raising.hpp"
#include "velquor/text.hpp"

using namespace velquor::literals;

namespace {

velquor::EncrypterBinding encrypter;
velquor::LateBound vault_location;  // ENCRYPTED_SIGN_IN_VAULT_LOCATION, looked up at each read
velquor::LateBound memoised_get;    // `_get`, so that `get` answers from the memo
py::handle api_config;
py::handle authentication_error;
py::handle sign_in_unpickler;
py::handle unpickler_base;
py::handle unpickling_error;
py::handle lru_cache;
py::handle empty_bytes_rebuilder;  // what the file gets for `bytes`
py::handle bytes_rebuilder;        // what the file gets for `_codecs.encode`

const velquor::Import imports[] = {
    velquor::Import::late("velquor.velquor.back_end._login._sign_in_vault_location", "ENCRYPTED_SIGN_IN_VAULT_LOCATION",
                          &vault_location),
    velquor::Import::kept("velquor.velquor.back_end.exceptions", "AuthenticationError", &authentication_error),
    velquor::Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    velquor::Import::kept_only("pickle", "Unpickler", &unpickler_base),
    velquor::Import::kept_only("pickle", "UnpicklingError", &unpickling_error),
    velquor::Import::kept_only("functools", "lru_cache", &lru_cache),
};

// What the file names must be exactly a str: a subclass could answer the comparison its own way.
bool is_text(py::handle value, const char* text) { return PyUnicode_CheckExact(value.ptr()) && velquor::equals(value, text); }

// The global a file refers to, as an error shows it: quoted, cut short.
py::object shown(py::handle module, py::handle name) {
    py::str representation = py::repr(py::str("{}.{}").format(module, name));
    return velquor::owned(PyUnicode_Substring(representation.ptr(), 0, 200));
}

[[noreturn]] void refuse(const char* problem, py::handle shown_global) {
    py::str message("The stored sign-in may hold only a dictionary of texts and bytes; {} {}");
    velquor::raise(unpickling_error(message.format(problem, shown_global)));
}

// Protocols 0 to 2 rebuild bytes through two globals, and only so: `bytes()` for empty bytes and
// `_codecs.encode(text, "latin1")` for the others. The file gets stand-ins that make exactly those
// two calls and refuse any other arguments: `bytes(n)` would take n bytes of memory, and another
// codec could inflate a compressed bomb.
py::bytes rebuild_empty_bytes(py::args args, py::kwargs kwargs) {
    if (!args.empty() || !kwargs.empty()) refuse("it calls", py::str("'builtins.bytes' with arguments"));
    return py::bytes("", 0);
}

py::object rebuild_bytes(py::args args, py::kwargs kwargs) {
    if (args.size() != 2 || !kwargs.empty() || !PyUnicode_CheckExact(args[0].ptr()) || !is_text(args[1], "latin1"))
        refuse("it calls", py::str("'_codecs.encode' with other arguments than a text and 'latin1'"));
    return velquor::owned(PyUnicode_AsLatin1String(args[0].ptr()));
}

py::object find_class(py::handle, py::handle module, py::handle name) {
    if ((is_text(module, "builtins") || is_text(module, "__builtin__")) && is_text(name, "bytes"))
        return py::reinterpret_borrow<py::object>(empty_bytes_rebuilder);
    if (is_text(module, "_codecs") && is_text(name, "encode")) return py::reinterpret_borrow<py::object>(bytes_rebuilder);
    refuse("it refers to", shown(module, name));
}

void define_sign_in_unpickler(py::module_ m) {
    empty_bytes_rebuilder = velquor::keep(py::cpp_function(&rebuild_empty_bytes, py::name("bytes")));
    bytes_rebuilder = velquor::keep(py::cpp_function(&rebuild_bytes, py::name("encode")));
    velquor::ClassBuilder builder(m, "_SignInUnpickler", py::make_tuple(unpickler_base));
    builder.attr("__doc__", py::str("Reads a pickle of plain data only: every other global is refused."))
        .method("find_class", &find_class, py::arg("module"), py::arg("name"),
                "Stand-ins for the two globals a pickle of texts and bytes needs; refuses every other.")
        .final();
    sign_in_unpickler = velquor::keep(builder.get());
}

py::object read_encrypted_login_credentials() {
    py::object file = velquor::open_read_back(vault_location.get(), "rb");
    py::object stored;
    velquor::with_context(file, [&](py::handle opened) { stored = sign_in_unpickler(opened).attr("load"_name)(); });
    return velquor::expect_exact_or_none(stored, &PyDict_Type);
}

py::object text_or_none(py::object value) {
    return velquor::expect_exact_or_none(std::move(value), &PyUnicode_Type);
}

py::object decrypt_entry(py::handle cipher, py::handle stored, const char* key) {
    py::object token = velquor::owned(PyObject_GetItem(stored.ptr(), py::str(key).ptr()));
    return text_or_none(encrypter.decrypt(cipher, token, velquor::internal_access_key()));
}

py::tuple _get() {
    py::object cipher = encrypter.make();  // before the file is touched: a bad key fails first
    py::object stored = read_encrypted_login_credentials();
    py::object user_name = decrypt_entry(cipher, stored, "user_name");
    py::object api_key = decrypt_entry(cipher, stored, "api_key");
    return py::make_tuple(user_name, api_key);
}

py::tuple unpack_pair(py::handle pair) {
    py::tuple values = velquor::owned(PySequence_Tuple(pair.ptr()));
    if (values.size() != 2) velquor::raise_formatted(PyExc_ValueError, "expected 2 values to unpack (got %zd)", values.size());
    return py::make_tuple(text_or_none(values[0]), text_or_none(values[1]));
}

py::tuple community_pair() {
    return py::make_tuple(text_or_none(api_config.attr("COMMUNITY_USER_NAME"_name)), api_config.attr("COMMUNITY_API_KEY"_name));
}

// Only a missing file means that nothing is stored; every other fault reaches the caller.
py::tuple get(py::args args, py::kwargs kwargs) {
    // Parsed by hand, so that a wrong call gets the host's own argument errors.
    auto [raise_authentication_error_if_target_file_not_found] = velquor::parse_arguments(
        args.ptr(), kwargs.ptr(), "|O:get", {"raise_authentication_error_if_target_file_not_found"});
    try {
        return unpack_pair(memoised_get());
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_FileNotFoundError)) throw;
    }
    if (raise_authentication_error_if_target_file_not_found != nullptr &&
        velquor::truth(raise_authentication_error_if_target_file_not_found))
        velquor::raise_from_none(authentication_error);
    return community_pair();
}

void define_functions(py::module_ m) {
    m.def("get", &get,
          "get(raise_authentication_error_if_target_file_not_found=False): the stored (user name, API key); without a "
          "stored sign-in, the community account's or AuthenticationError.");
    m.def("__read_encrypted_login_credentials", &read_encrypted_login_credentials,
          "The stored dictionary of encrypted credentials, as the file holds it.");
    py::cpp_function uncached(&_get, py::name("_get"), py::scope(m),
                              "The decrypted stored (user name, API key); FileNotFoundError without a file.");
    m.attr("_get"_name) = lru_cache()(uncached);
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The sign-in stored on disk, encrypted.";
    encrypter = velquor::EncrypterBinding::bind();
    define_sign_in_unpickler(m);
    define_functions(m);
    memoised_get = velquor::LateBound(m, "_get");
}
