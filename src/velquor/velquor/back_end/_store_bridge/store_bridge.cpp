// store_bridge: the connection factory of the store gateway.
//
// Both functions take secrets (the password, the sealed server address) and so parse their own
// arguments: pybind11 would answer a wrong call with the values it was given.
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/imports.hpp"
#include "velquor/raising.hpp"

using namespace velquor::literals;

namespace {
using velquor::exact_str;

// `connect` builds one of these holders and returns its connection. Its `read_string` attribute
// turns the sealed address into the plain public address used to look up the mapper.
py::handle link_holder_class;
py::handle api_config;

const velquor::Import imports[] = {
    velquor::Import::kept("velquor.velquor.back_end._store_bridge.conn_wrapper", "LinkHolder", &link_holder_class),
    velquor::Import::held("velquor.velquor.back_end._store_bridge.conn_wrapper", "String"),
    velquor::Import::held("psycopg2.extensions", "connection", "Connection"),
    velquor::Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
};

// The still sealed public address over the public internet; else the server's private address.
py::object inferred_host_address(py::handle default_host_address, py::handle connect_from_public_internet,
                                 py::handle external_to_internal_ipv4_addresses_mapper) {
    // The mapper must be exactly a dict, and this is checked before the branch. So a wrong type is
    // refused even when the public-internet case would never read the mapper.
    if (!PyDict_CheckExact(external_to_internal_ipv4_addresses_mapper.ptr()))
        velquor::raise_argument_type("external_to_internal_ipv4_addresses_mapper", "dict",
                                     external_to_internal_ipv4_addresses_mapper);
    // Over the public internet, the sealed address goes back unread, as the same object.
    if (velquor::truth(connect_from_public_internet)) return py::reinterpret_borrow<py::object>(default_host_address);
    py::object public_address = link_holder_class.attr("read_string"_name)(default_host_address);
    // This call returns a borrowed reference, so it is borrowed again below. A null result with no
    // pending error means the address is absent. A null result with a pending error (such as a
    // failing hash or compare) is re-raised instead.
    PyObject* found = PyDict_GetItemWithError(external_to_internal_ipv4_addresses_mapper.ptr(), public_address.ptr());
    if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) velquor::raise_pending();
    // Not the dictionary's own KeyError: that one would show the address that was sealed.
    velquor::raise_error(PyExc_KeyError, "the database's public address has no private counterpart");
}

// This is the Python entry point. The "OOO" format makes all three arguments required, either by
// position or by keyword, and the name after the colon is the one that argument errors report.
py::object infer_host_address(py::args args, py::kwargs kwargs) {
    auto [default_host_address, connect_from_public_internet, mapper] = velquor::parse_arguments(
        args.ptr(), kwargs.ptr(), "OOO:_infer_host_address",
        {"default_host_address", "connect_from_public_internet", "external_to_internal_ipv4_addresses_mapper"});
    return inferred_host_address(default_host_address, connect_from_public_internet, mapper);
}

py::object connect(py::args args, py::kwargs kwargs) {
    // The order of these names matches the six format slots and the unpacking below.
    static constexpr const char* kNames[] = {"database_name", "user_name", "password", "port", "default_host_address",
                                             "connect_from_public_internet"};
    // "|$" makes every argument keyword-only and optional to the parser. So the loop below, not
    // the parser, reports a missing one by its name: leaving out password fails naming "password".
    auto values = velquor::parse_arguments(args.ptr(), kwargs.ptr(), "|$OOOOOO:connect", kNames);
    for (size_t i = 0; i < values.size(); ++i) velquor::required_keyword(values[i], "connect", kNames[i]);
    auto [database_name, user_name, password, port, default_host_address, connect_from_public_internet] = values;
    // Only the two names are checked as exact str here. The password and port pass on as given.
    exact_str(database_name, "database_name");
    exact_str(user_name, "user_name");
    // The private-address table is read from APIConfig at every call.
    py::object host_address = inferred_host_address(default_host_address, connect_from_public_internet,
                                                 api_config.attr("DATABASE_PRIVATE_ADDRESSES"_name));
    // A port that is not exactly str is converted with str(), so 5432 becomes "5432". A str
    // subclass is converted too.
    py::object port_text = PyUnicode_CheckExact(port) ? py::reinterpret_borrow<py::object>(port) : py::str(port);
    py::object holder = link_holder_class(
        py::arg("database_name") = py::handle(database_name), py::arg("user_name") = py::handle(user_name),
        py::arg("password") = py::handle(password), py::arg("port") = port_text, py::arg("host_address") = host_address,
        py::arg("connect_from_public_internet") = py::handle(connect_from_public_internet));
    // Only the connection is returned; this function keeps no reference to the holder.
    return holder.attr("connection"_name);
}

void define_functions(py::module_ m) {
    m.def("connect", &connect,
          "connect(*, database_name, user_name, password, port, default_host_address, connect_from_public_internet)\n"
          "The open connection of a new holder, to the address that suits the caller.");
    // Bound under a leading underscore, so tests can call the address choice directly with a
    // mapper of their own.
    m.def("_infer_host_address", &infer_host_address,
          "_infer_host_address(default_host_address, connect_from_public_internet, external_to_internal_ipv4_addresses_mapper)\n"
          "The address to dial: the public one over the public internet, else its private counterpart.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // The imports are bound first, so LinkHolder and APIConfig are set before any function can
    // run.
    velquor::bind_imports(m, imports);
    m.doc() = "Opens the store gateway's database connection.";
    define_functions(m);
}
