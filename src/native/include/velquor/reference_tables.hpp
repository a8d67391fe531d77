// The service's reference tables that a client reads.
#pragma once
#include "velquor/common.hpp"

namespace velquor {

// Returns when `table_name` is one of the reference tables a client may read, the exchanges and the
// metrics; any other name is denied with the service's own `SilentDenialFault`, so that no other
// name reaches a statement or a file path.
void require_reference_table(const py::str& table_name);

}  // namespace velquor
