// store_bridge: the connection factory of the store gateway.
#include "velquor/argcheck.hpp"

namespace {
namespace py = pybind11;
using velquor::exact_str;

py::handle link_holder_class;
py::handle api_config;

// The still sealed public address over the public internet; else the server's private address.
py::object infer_host_address(py::handle default_host_address, py::handle connect_from_public_internet,
                              py::handle external_to_internal_ipv4_addresses_mapper) {
    if (!PyDict_CheckExact(external_to_internal_ipv4_addresses_mapper.ptr()))
        velquor::raise_argument_type("external_to_internal_ipv4_addresses_mapper", "dict",
                                     external_to_internal_ipv4_addresses_mapper);
    if (velquor::truth(connect_from_public_internet)) return py::reinterpret_borrow<py::object>(default_host_address);
    py::object public_address = link_holder_class.attr("read_string")(default_host_address);
    return external_to_internal_ipv4_addresses_mapper[public_address];
}

py::object connect(py::handle database_name, py::handle user_name, py::object password, py::object port,
                   py::object default_host_address, py::object connect_from_public_internet) {
    exact_str(database_name, "database_name");
    exact_str(user_name, "user_name");
    py::object host_address = infer_host_address(default_host_address, connect_from_public_internet,
                                                 api_config.attr("DATABASE_PRIVATE_ADDRESSES"));
    py::object holder = link_holder_class(
        py::arg("database_name") = database_name, py::arg("user_name") = user_name, py::arg("password") = password,
        py::arg("port") = PyUnicode_CheckExact(port.ptr()) ? port : py::str(port), py::arg("host_address") = host_address,
        py::arg("connect_from_public_internet") = connect_from_public_internet);
    return holder.attr("connection");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "Opens the store gateway's database connection.";
    py::module_ conn_wrapper = py::module_::import("velquor.velquor.back_end._store_bridge.conn_wrapper");
    link_holder_class = velquor::keep(conn_wrapper.attr("LinkHolder"));
    m.attr("String") = conn_wrapper.attr("String");
    m.attr("Connection") = py::module_::import("psycopg2.extensions").attr("connection");
    api_config = velquor::keep(py::module_::import("velquor.velquor.back_end.api_config").attr("APIConfig"));
    m.def("connect", &connect, py::kw_only(), py::arg("database_name"), py::arg("user_name"), py::arg("password"),
          py::arg("port"), py::arg("default_host_address"), py::arg("connect_from_public_internet"),
          "The open connection of a new holder, to the address that suits the caller.");
    m.def("_infer_host_address", &infer_host_address, py::arg("default_host_address"),
          py::arg("connect_from_public_internet"), py::arg("external_to_internal_ipv4_addresses_mapper"),
          "The address to dial: the public one over the public internet, else its private counterpart.");
}
