// `FrozenSeq` (module ...request_reader._utils.frozen_seq) as the modules that build request
// tuples bind it when they load: its layout and its constructor function.
//
//     PyTypeObject* frozen_seq = velquor::import_type_of<velquor::FrozenSeqObject>(velquor::kFrozenSeqModule, "FrozenSeq");
//     auto* construct = velquor::import_entry_point_as<velquor::ConstructFrozenSeq>(
//         velquor::kFrozenSeqModule, velquor::kConstructFrozenSeqEntry, velquor::kConstructFrozenSeqSignature);
//     PyObject* frozen = construct(items, 0);  // a new FrozenSeq of a list, None for None; nullptr on error
#pragma once
#include "velquor/common.hpp"

namespace velquor {

inline constexpr const char* kFrozenSeqModule = "velquor.velquor.back_end.forecast_book.request_reader._utils.frozen_seq";

// A list with nothing added.
using FrozenSeqObject = PyListObject;

// New reference to a FrozenSeq of `items` (exactly a list) or to None for None; nullptr with the
// Python error set otherwise. The flag has no effect; callers pass 0 (the published signature
// carries it, so binders of that signature keep working).
using ConstructFrozenSeq = PyObject*(PyObject* items, int unused_flag);
inline constexpr const char* kConstructFrozenSeqEntry = "construct_frozen_seq";
inline constexpr const char* kConstructFrozenSeqSignature = "PyObject *(PyObject *, int)";

}  // namespace velquor
