// `DummyExtensionType` (module velquor.velquor._dummy_extension_type): the base type of extension
// types that keep an instance dictionary. A type that extends it derives its layout from this one:
//
//     struct GatewayObject : velquor::DummyExtensionObject { PyObject* connection; };
//     PyTypeObject* base = velquor::import_type_of<velquor::DummyExtensionObject>(
//         velquor::kDummyExtensionTypeModule, "DummyExtensionType");
#pragma once
#include "velquor/common.hpp"

namespace velquor {

inline constexpr const char* kDummyExtensionTypeModule = "velquor.velquor._dummy_extension_type";

// The object header and the instance-dictionary pointer (its `__dictoffset__`).
struct DummyExtensionObject {
    PyObject_HEAD
    PyObject* dict;
};

}  // namespace velquor
