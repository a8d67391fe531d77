// The processor core counts, taken once when the module is imported.
#include "velquor/imports.hpp"
#include "velquor/pyclass.hpp"

namespace {
using velquor::Import;

py::handle cpu_count;

const Import imports[] = {
    Import::held("typing", "Final"),
    Import::held("pydantic", "PositiveInt"),
    Import::kept("psutil", "cpu_count", &cpu_count),
};

void define_core_counts(py::module_ m) {
    // Taken once, at import, so both constants keep these counts for the life of the process.
    py::object logical = cpu_count(py::arg("logical") = true), physical = cpu_count(py::arg("logical") = false);
    // Each entry is the constant's name, its two annotation names (brought in by the imports
    // list), and its value.
    velquor::module_constants(m, {{"NUMBER_LOGICAL_CORES", "Final", "PositiveInt", logical},
                                  {"NUMBER_PHYSICAL_CORES", "Final", "PositiveInt", physical}});
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    // Runs before define_core_counts, which calls the cpu_count handle that the imports list
    // names.
    velquor::bind_imports(m, imports);
    m.doc() = "Logical and physical processor core counts of this machine.";
    define_core_counts(m);
}
