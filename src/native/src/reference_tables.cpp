/*
 * Lets only the listed reference tables through, and for any other raises the denial fault with
 * the table's name in its message.
 */
#include "velquor/reference_tables.hpp"

#include "velquor/imports.hpp"
#include "velquor/raising.hpp"

namespace velquor {

namespace {
constexpr const char* kReferenceTables[] = {"exchanges", "metrics"};
}  // namespace

void require_reference_table(const py::str& table_name) {
    for (const char* served : kReferenceTables)
        if (table_name.equal(py::str(served))) return;
    py::object denial = imported("velquor.velquor.back_end.exceptions.silent_denial_fault", "SilentDenialFault");
    raise(denial(py::str("Access to database table '") + table_name + py::str("' denied.")));
}

}  // namespace velquor
