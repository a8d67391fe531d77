// MemoBypass: an argument that never splits the entries of a cached function. All its instances
// hash alike and equal every instance of their class, or of a class with the same full name.
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pyclass.hpp"

using namespace velquor::literals;

namespace {

velquor::LateBound get_full_name;  // the module's own `get_full_name`, looked up at each call

const velquor::Import imports[] = {
    velquor::Import::held("abc", "ABC"),
    velquor::Import::held("velquor.velquor._component_root", "ComponentRoot"),
};

// The full-name rule of every component, held as the module's own name so that tests can replace it.
void define_get_full_name(py::module_ m) {
    m.attr("get_full_name"_name) = m.attr("ComponentRoot"_name).attr("_full_name"_name);
    get_full_name = velquor::LateBound(m, "get_full_name");
}

Py_hash_t hash(py::handle) { return 0; }

// Always a truth value: an object of an unrelated class is simply unequal.
bool eq(py::object self, py::handle other) {
    py::handle own_class = velquor::type_handle(*Py_TYPE(self.ptr()));
    py::handle other_class = velquor::type_handle(*Py_TYPE(other.ptr()));
    if (velquor::is_instance(other, own_class)) return true;
    py::object other_name = get_full_name(py::arg("target") = other_class);
    return other_name.equal(self.attr("_full_name"_name)());
}

void define_memo_bypass(py::module_ m) {
    py::dict ns;
    ns["__doc__"] = "Mixin whose instances hash alike and compare equal, so that they never split cache entries.";
    velquor::ClassBuilder(m, "MemoBypass", py::make_tuple(m.attr("ComponentRoot"_name), m.attr("ABC"_name)), ns)
        .method("__hash__", &hash, "Always 0.")
        .method("__eq__", &eq, py::arg("other"),
                "Whether `other` is of this class, or of a class with the same full name.");
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "An argument that never splits the entries of a cached function.";
    define_get_full_name(m);
    define_memo_bypass(m);
}
