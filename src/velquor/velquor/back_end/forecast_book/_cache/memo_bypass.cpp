// MemoBypass: an argument that never splits the entries of a cached function. All its instances
// hash alike and equal every instance of their class, or of a class with the same full name.
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

namespace {
namespace py = pybind11;

velquor::LateBound get_full_name;  // the module's own `get_full_name`, looked up at each call

Py_hash_t hash(py::handle) { return 0; }

// Always a truth value: an object of an unrelated class is simply unequal.
bool eq(py::object self, py::handle other) {
    py::handle own_class = velquor::type_handle(*Py_TYPE(self.ptr()));
    py::handle other_class = velquor::type_handle(*Py_TYPE(other.ptr()));
    const int same_kind = PyObject_IsInstance(other.ptr(), own_class.ptr());
    if (same_kind < 0) throw py::error_already_set();
    if (same_kind) return true;
    py::object other_name = get_full_name(py::arg("target") = other_class);
    return other_name.equal(self.attr("_full_name")());
}

void define_memo_bypass(py::module_ m) {
    py::dict ns;
    ns["__doc__"] = "Mixin whose instances hash alike and compare equal, so that they never split cache entries.";
    velquor::ClassBuilder(m, "MemoBypass", py::make_tuple(m.attr("ComponentRoot"), m.attr("ABC")), ns)
        .method("__hash__", &hash, "Always 0.")
        .method("__eq__", &eq, py::arg("other"),
                "Whether `other` is of this class, or of a class with the same full name.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    m.doc() = "An argument that never splits the entries of a cached function.";
    const velquor::Import imports[] = {
        {"abc", "ABC"},
        {"velquor.velquor._component_root", "ComponentRoot"},
    };
    velquor::bind_imports(m, imports);
    m.attr("get_full_name") = m.attr("ComponentRoot").attr("_full_name");
    get_full_name = velquor::LateBound(m, "get_full_name");
    define_memo_bypass(m);
}
