#include "velquor/annotations.hpp"

namespace velquor {

namespace {
// Globals that only hold the builtins: the declaring module's namespace is passed as the locals,
// so that evaluating never adds `__builtins__` to it.
py::handle builtins_only() {
    static py::handle globals = [] {
        py::dict scope;
        scope["__builtins__"] = py::module_::import("builtins");
        return keep(std::move(scope));
    }();
    return globals;
}
}  // namespace

py::object annotation(py::module_ m, const char* text) {
    py::object code = owned(Py_CompileString(text, "<annotation>", Py_eval_input));
    return owned(PyEval_EvalCode(code.ptr(), builtins_only().ptr(), m.attr("__dict__"_name).ptr()));
}

py::object Annotation::in(py::module_ m) const {
    if (text_ != nullptr) return annotation(m, text_);
    return value_;
}

py::dict annotations(py::module_ m, std::initializer_list<std::pair<const char*, Annotation>> declared) {
    py::dict built;
    for (const auto& [name, declared_type] : declared) built[name] = declared_type.in(m);
    return built;
}

}  // namespace velquor
