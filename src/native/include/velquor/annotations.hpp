// Type annotations declared as text, as a Python module writes them (`"Optional[str]"`), and
// evaluated once, at load, in the namespace of the module that declares them: the names they use
// are the ones that module holds (its `typing`, `pydantic` and own names), then the builtins.
#pragma once
#include <initializer_list>
#include <utility>

#include "velquor/common.hpp"

namespace velquor {

// An annotation given as text, or as an object made already (a type handle, say); empty means none.
class Annotation {
public:
    Annotation() = default;
    Annotation(const char* text) : text_(text) {}
    Annotation(py::object value) : value_(std::move(value)) {}
    Annotation(py::handle value) : value_(py::reinterpret_borrow<py::object>(value)) {}
    template <typename Policy>
    Annotation(const py::detail::accessor<Policy>& value) : value_(value) {}

    explicit operator bool() const { return text_ != nullptr || value_; }
    // The annotation's object; text is evaluated in `m`'s namespace.
    py::object in(py::module_ m) const;

private:
    const char* text_ = nullptr;
    py::object value_;
};

// `text` evaluated in `m`'s namespace, e.g. annotation(m, "ClassVar[PositiveInt]").
py::object annotation(py::module_ m, const char* text);

// An `__annotations__` dict, in declaration order, for a class namespace or a function.
py::dict annotations(py::module_ m, std::initializer_list<std::pair<const char*, Annotation>> declared);

}  // namespace velquor
