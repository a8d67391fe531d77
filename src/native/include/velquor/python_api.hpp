// Python's C API as the package's C++ calls it. Each function of it that may run Python code (a
// dunder of an operand's type, a property, `__getattr__`, a generator, an import, an exception's
// constructor, a warning's or an unraisable error's hook) or take the GIL back stands here, under
// its own name, for its parking form: the real function, called inside parking_at_exit
// (thread_exit.hpp). Python code may give the GIL up at any point, and a thread that asks for it
// back while the interpreter finalizes is ended there; the parking form stops it in the innermost
// frame of ours, so that no frame of the package is unwound without the GIL.
//
// One layer for every caller: this header comes before pybind11's in every unit (the precompiled
// header and common.hpp include it first; it refuses to come later), so that pybind11's inline
// code on our behalf -- its calls, attribute and item accessors, operators, comparisons, len,
// iteration, str and repr, truth, isinstance and hasattr, hash, casts of numbers -- reaches the
// same forms as our own C API calls do. A call site writes the C API's own name and parks without
// knowing it; a new one cannot forget to. tests/foundation/test_python_api.py holds the list
// against every C API function that pybind11's headers call: check it when moving pybind11's pin.
//
// Left as they are: functions that run no Python code (type checks, reference counts, tuple, list
// and exact-type constructors and accessors, the error indicator's fetch and restore), and
// deallocation, which Python.h's own inline Py_DECREF reaches before this header.
//
// Needs only Python.h, so that the error-class modules, built without pybind11, use it too.
#pragma once
#if defined(PYBIND11_VERSION_MAJOR)
#error "velquor/python_api.hpp comes before pybind11's headers (include velquor/common.hpp first)"
#endif

// The interpreter's headers that pybind11 includes, all of them before the names below change.
#include <Python.h>
#include <frameobject.h>
#include <pythread.h>

#include "velquor/thread_exit.hpp"

namespace velquor_python_api {

// The parking form of the C API function `Function`, with its exact parameters (so that NULL and 0
// convert as they do for the function itself).
template <auto Function, typename Signature = decltype(Function)>
struct Parked;

template <auto Function, typename R, typename... P>
struct Parked<Function, R (*)(P...)> {
    static R call(P... arguments) {
        return velquor::parking_at_exit([&]() -> R { return Function(arguments...); });
    }
};

// A C variadic function (the format and object-list calls): its fixed parameters, then the rest as given.
template <auto Function, typename R, typename... P>
struct Parked<Function, R (*)(P..., ...)> {
    template <typename... Rest>
    static R call(P... arguments, Rest... rest) {
        return velquor::parking_at_exit([&]() -> R { return Function(arguments..., rest...); });
    }
};

// A type's truth slot, called through its parking form: pybind11's bool caster calls the slot itself
// rather than PyObject_IsTrue (common.hpp points it here). Tests and calls like the slot's pointer.
struct ParkedTruthSlot {
    inquiry slot;
    explicit operator bool() const { return slot != nullptr; }
    const ParkedTruthSlot& operator*() const { return *this; }
    int operator()(PyObject* object) const {
        return velquor::parking_at_exit([&] { return slot(object); });
    }
};

}  // namespace velquor_python_api

// Within its own expansion a macro's name is not expanded again: `&function` is the real function.
#define VELQUOR_PARKED(function) velquor_python_api::Parked<&function>::call

// Calls.
#define PyObject_Call VELQUOR_PARKED(PyObject_Call)
#define PyObject_CallObject VELQUOR_PARKED(PyObject_CallObject)
#define PyObject_CallNoArgs VELQUOR_PARKED(PyObject_CallNoArgs)
#define PyObject_CallOneArg VELQUOR_PARKED(PyObject_CallOneArg)
#define PyObject_CallMethodNoArgs VELQUOR_PARKED(PyObject_CallMethodNoArgs)
#define PyObject_CallMethodOneArg VELQUOR_PARKED(PyObject_CallMethodOneArg)
#define PyObject_CallFunctionObjArgs VELQUOR_PARKED(PyObject_CallFunctionObjArgs)
#define PyObject_CallMethodObjArgs VELQUOR_PARKED(PyObject_CallMethodObjArgs)
#define PyObject_Vectorcall VELQUOR_PARKED(PyObject_Vectorcall)
#define PyObject_VectorcallDict VELQUOR_PARKED(PyObject_VectorcallDict)
#define PyObject_VectorcallMethod VELQUOR_PARKED(PyObject_VectorcallMethod)
#define PyVectorcall_Call VELQUOR_PARKED(PyVectorcall_Call)
#define PyCFunction_Call VELQUOR_PARKED(PyCFunction_Call)
// The calls and argument parsers driven by a format (a number's format converts through __index__
// or __float__). With PY_SSIZE_T_CLEAN they are macros for their Py_ssize_t forms (before 3.13).
#if defined(PyObject_CallFunction)
#define _PyObject_CallFunction_SizeT VELQUOR_PARKED(_PyObject_CallFunction_SizeT)
#define _PyObject_CallMethod_SizeT VELQUOR_PARKED(_PyObject_CallMethod_SizeT)
#define _PyArg_ParseTuple_SizeT VELQUOR_PARKED(_PyArg_ParseTuple_SizeT)
#define _PyArg_ParseTupleAndKeywords_SizeT VELQUOR_PARKED(_PyArg_ParseTupleAndKeywords_SizeT)
#else
#define PyObject_CallFunction VELQUOR_PARKED(PyObject_CallFunction)
#define PyObject_CallMethod VELQUOR_PARKED(PyObject_CallMethod)
#define PyArg_ParseTuple VELQUOR_PARKED(PyArg_ParseTuple)
#define PyArg_ParseTupleAndKeywords VELQUOR_PARKED(PyArg_ParseTupleAndKeywords)
#endif

// Attributes (descriptors, properties, __getattr__, __setattr__, __delattr__). Before 3.13 the
// deletions are macros for an assignment of NULL, which parks.
#define PyObject_GetAttr VELQUOR_PARKED(PyObject_GetAttr)
#define PyObject_GetAttrString VELQUOR_PARKED(PyObject_GetAttrString)
#define PyObject_SetAttr VELQUOR_PARKED(PyObject_SetAttr)
#define PyObject_SetAttrString VELQUOR_PARKED(PyObject_SetAttrString)
#define PyObject_HasAttr VELQUOR_PARKED(PyObject_HasAttr)
#define PyObject_HasAttrString VELQUOR_PARKED(PyObject_HasAttrString)
#define PyObject_GenericGetAttr VELQUOR_PARKED(PyObject_GenericGetAttr)
#define PyObject_GenericSetAttr VELQUOR_PARKED(PyObject_GenericSetAttr)
#define PyObject_Dir VELQUOR_PARKED(PyObject_Dir)
#if !defined(PyObject_DelAttr)
#define PyObject_DelAttr VELQUOR_PARKED(PyObject_DelAttr)
#endif
#if !defined(PyObject_DelAttrString)
#define PyObject_DelAttrString VELQUOR_PARKED(PyObject_DelAttrString)
#endif

// Items, sizes and the sequence and mapping protocols. PyObject_Length, PySequence_Length,
// PySequence_In, PyMapping_Length and PyMapping_DelItem(String) are macros for these.
#define PyObject_GetItem VELQUOR_PARKED(PyObject_GetItem)
#define PyObject_SetItem VELQUOR_PARKED(PyObject_SetItem)
#define PyObject_DelItem VELQUOR_PARKED(PyObject_DelItem)
#define PyObject_DelItemString VELQUOR_PARKED(PyObject_DelItemString)
#define PyObject_Size VELQUOR_PARKED(PyObject_Size)
#define PyObject_LengthHint VELQUOR_PARKED(PyObject_LengthHint)
#define PySequence_Size VELQUOR_PARKED(PySequence_Size)
#define PySequence_Concat VELQUOR_PARKED(PySequence_Concat)
#define PySequence_Repeat VELQUOR_PARKED(PySequence_Repeat)
#define PySequence_InPlaceConcat VELQUOR_PARKED(PySequence_InPlaceConcat)
#define PySequence_InPlaceRepeat VELQUOR_PARKED(PySequence_InPlaceRepeat)
#define PySequence_GetItem VELQUOR_PARKED(PySequence_GetItem)
#define PySequence_GetSlice VELQUOR_PARKED(PySequence_GetSlice)
#define PySequence_SetItem VELQUOR_PARKED(PySequence_SetItem)
#define PySequence_DelItem VELQUOR_PARKED(PySequence_DelItem)
#define PySequence_SetSlice VELQUOR_PARKED(PySequence_SetSlice)
#define PySequence_DelSlice VELQUOR_PARKED(PySequence_DelSlice)
#define PySequence_Tuple VELQUOR_PARKED(PySequence_Tuple)
#define PySequence_List VELQUOR_PARKED(PySequence_List)
#define PySequence_Fast VELQUOR_PARKED(PySequence_Fast)
#define PySequence_Count VELQUOR_PARKED(PySequence_Count)
#define PySequence_Contains VELQUOR_PARKED(PySequence_Contains)
#define PySequence_Index VELQUOR_PARKED(PySequence_Index)
#define PyMapping_Size VELQUOR_PARKED(PyMapping_Size)
#define PyMapping_HasKey VELQUOR_PARKED(PyMapping_HasKey)
#define PyMapping_HasKeyString VELQUOR_PARKED(PyMapping_HasKeyString)
#define PyMapping_Keys VELQUOR_PARKED(PyMapping_Keys)
#define PyMapping_Values VELQUOR_PARKED(PyMapping_Values)
#define PyMapping_Items VELQUOR_PARKED(PyMapping_Items)
#define PyMapping_GetItemString VELQUOR_PARKED(PyMapping_GetItemString)
#define PyMapping_SetItemString VELQUOR_PARKED(PyMapping_SetItemString)
// PySlice_GetIndicesEx is a macro for these: a slice's bounds may be objects with __index__.
#define PySlice_Unpack VELQUOR_PARKED(PySlice_Unpack)
#define PySlice_GetIndices VELQUOR_PARKED(PySlice_GetIndices)

// Dictionaries and sets hash their keys and compare them (__hash__, __eq__); an update walks its
// argument's keys.
#define PyDict_GetItem VELQUOR_PARKED(PyDict_GetItem)
#define PyDict_GetItemWithError VELQUOR_PARKED(PyDict_GetItemWithError)
#define PyDict_GetItemString VELQUOR_PARKED(PyDict_GetItemString)
#define _PyDict_GetItemStringWithError VELQUOR_PARKED(_PyDict_GetItemStringWithError)
#define PyDict_SetItem VELQUOR_PARKED(PyDict_SetItem)
#define PyDict_SetItemString VELQUOR_PARKED(PyDict_SetItemString)
#define PyDict_DelItem VELQUOR_PARKED(PyDict_DelItem)
#define PyDict_DelItemString VELQUOR_PARKED(PyDict_DelItemString)
#define PyDict_Contains VELQUOR_PARKED(PyDict_Contains)
#define PyDict_SetDefault VELQUOR_PARKED(PyDict_SetDefault)
#define PyDict_Update VELQUOR_PARKED(PyDict_Update)
#define PyDict_Merge VELQUOR_PARKED(PyDict_Merge)
#define PyDict_MergeFromSeq2 VELQUOR_PARKED(PyDict_MergeFromSeq2)
#define PySet_New VELQUOR_PARKED(PySet_New)
#define PyFrozenSet_New VELQUOR_PARKED(PyFrozenSet_New)
#define PySet_Add VELQUOR_PARKED(PySet_Add)
#define PySet_Contains VELQUOR_PARKED(PySet_Contains)
#define PySet_Discard VELQUOR_PARKED(PySet_Discard)
#if PY_VERSION_HEX >= 0x030D0000
#define PyDict_GetItemRef VELQUOR_PARKED(PyDict_GetItemRef)
#define PyDict_GetItemStringRef VELQUOR_PARKED(PyDict_GetItemStringRef)
#define PyDict_SetDefaultRef VELQUOR_PARKED(PyDict_SetDefaultRef)
#endif
#define PyList_Sort VELQUOR_PARKED(PyList_Sort)
// A slice assigned from a sequence, and a byte array made from an iterable, walk their argument.
#define PyList_SetSlice VELQUOR_PARKED(PyList_SetSlice)
#define PyByteArray_FromObject VELQUOR_PARKED(PyByteArray_FromObject)

// Iteration.
#define PyObject_GetIter VELQUOR_PARKED(PyObject_GetIter)
#define PyIter_Next VELQUOR_PARKED(PyIter_Next)
#define PyIter_Send VELQUOR_PARKED(PyIter_Send)

// Texts, comparisons, truth, hashes and type tests.
#define PyObject_Str VELQUOR_PARKED(PyObject_Str)
#define PyObject_Repr VELQUOR_PARKED(PyObject_Repr)
#define PyObject_ASCII VELQUOR_PARKED(PyObject_ASCII)
#define PyObject_Bytes VELQUOR_PARKED(PyObject_Bytes)
#define PyObject_Format VELQUOR_PARKED(PyObject_Format)
#define PyObject_Print VELQUOR_PARKED(PyObject_Print)
#define PyObject_RichCompare VELQUOR_PARKED(PyObject_RichCompare)
#define PyObject_RichCompareBool VELQUOR_PARKED(PyObject_RichCompareBool)
#define PyObject_IsTrue VELQUOR_PARKED(PyObject_IsTrue)
#define PyObject_Not VELQUOR_PARKED(PyObject_Not)
#define PyObject_Hash VELQUOR_PARKED(PyObject_Hash)
#define PyObject_IsInstance VELQUOR_PARKED(PyObject_IsInstance)
#define PyObject_IsSubclass VELQUOR_PARKED(PyObject_IsSubclass)
// %S, %R and %A format an object through its __str__, __repr__ or __repr__ again.
#define PyUnicode_FromFormat VELQUOR_PARKED(PyUnicode_FromFormat)
#define PyUnicode_FromFormatV VELQUOR_PARKED(PyUnicode_FromFormatV)
#define PyUnicode_Format VELQUOR_PARKED(PyUnicode_Format)
#define PyUnicode_Join VELQUOR_PARKED(PyUnicode_Join)
// Codecs other than the built-in ones, and path-like objects (__fspath__).
#define PyUnicode_AsEncodedString VELQUOR_PARKED(PyUnicode_AsEncodedString)
#define PyUnicode_Decode VELQUOR_PARKED(PyUnicode_Decode)
#define PyUnicode_FSConverter VELQUOR_PARKED(PyUnicode_FSConverter)
#define PyUnicode_FSDecoder VELQUOR_PARKED(PyUnicode_FSDecoder)
#define PyOS_FSPath VELQUOR_PARKED(PyOS_FSPath)

// The number protocol.
#define PyNumber_Add VELQUOR_PARKED(PyNumber_Add)
#define PyNumber_Subtract VELQUOR_PARKED(PyNumber_Subtract)
#define PyNumber_Multiply VELQUOR_PARKED(PyNumber_Multiply)
#define PyNumber_MatrixMultiply VELQUOR_PARKED(PyNumber_MatrixMultiply)
#define PyNumber_FloorDivide VELQUOR_PARKED(PyNumber_FloorDivide)
#define PyNumber_TrueDivide VELQUOR_PARKED(PyNumber_TrueDivide)
#define PyNumber_Remainder VELQUOR_PARKED(PyNumber_Remainder)
#define PyNumber_Divmod VELQUOR_PARKED(PyNumber_Divmod)
#define PyNumber_Power VELQUOR_PARKED(PyNumber_Power)
#define PyNumber_Negative VELQUOR_PARKED(PyNumber_Negative)
#define PyNumber_Positive VELQUOR_PARKED(PyNumber_Positive)
#define PyNumber_Absolute VELQUOR_PARKED(PyNumber_Absolute)
#define PyNumber_Invert VELQUOR_PARKED(PyNumber_Invert)
#define PyNumber_Lshift VELQUOR_PARKED(PyNumber_Lshift)
#define PyNumber_Rshift VELQUOR_PARKED(PyNumber_Rshift)
#define PyNumber_And VELQUOR_PARKED(PyNumber_And)
#define PyNumber_Xor VELQUOR_PARKED(PyNumber_Xor)
#define PyNumber_Or VELQUOR_PARKED(PyNumber_Or)
#define PyNumber_InPlaceAdd VELQUOR_PARKED(PyNumber_InPlaceAdd)
#define PyNumber_InPlaceSubtract VELQUOR_PARKED(PyNumber_InPlaceSubtract)
#define PyNumber_InPlaceMultiply VELQUOR_PARKED(PyNumber_InPlaceMultiply)
#define PyNumber_InPlaceMatrixMultiply VELQUOR_PARKED(PyNumber_InPlaceMatrixMultiply)
#define PyNumber_InPlaceFloorDivide VELQUOR_PARKED(PyNumber_InPlaceFloorDivide)
#define PyNumber_InPlaceTrueDivide VELQUOR_PARKED(PyNumber_InPlaceTrueDivide)
#define PyNumber_InPlaceRemainder VELQUOR_PARKED(PyNumber_InPlaceRemainder)
#define PyNumber_InPlacePower VELQUOR_PARKED(PyNumber_InPlacePower)
#define PyNumber_InPlaceLshift VELQUOR_PARKED(PyNumber_InPlaceLshift)
#define PyNumber_InPlaceRshift VELQUOR_PARKED(PyNumber_InPlaceRshift)
#define PyNumber_InPlaceAnd VELQUOR_PARKED(PyNumber_InPlaceAnd)
#define PyNumber_InPlaceXor VELQUOR_PARKED(PyNumber_InPlaceXor)
#define PyNumber_InPlaceOr VELQUOR_PARKED(PyNumber_InPlaceOr)
#define PyNumber_Index VELQUOR_PARKED(PyNumber_Index)
#define PyNumber_AsSsize_t VELQUOR_PARKED(PyNumber_AsSsize_t)
#define PyNumber_Long VELQUOR_PARKED(PyNumber_Long)
#define PyNumber_Float VELQUOR_PARKED(PyNumber_Float)
#define PyNumber_ToBase VELQUOR_PARKED(PyNumber_ToBase)

// Conversions that call __float__, __index__ or __complex__ on an object that is not an exact
// float, int or complex (pybind11's casters use them).
#define PyFloat_AsDouble VELQUOR_PARKED(PyFloat_AsDouble)
#define PyLong_AsLong VELQUOR_PARKED(PyLong_AsLong)
#define PyLong_AsLongAndOverflow VELQUOR_PARKED(PyLong_AsLongAndOverflow)
#define PyLong_AsLongLong VELQUOR_PARKED(PyLong_AsLongLong)
#define PyLong_AsLongLongAndOverflow VELQUOR_PARKED(PyLong_AsLongLongAndOverflow)
#define PyLong_AsUnsignedLongMask VELQUOR_PARKED(PyLong_AsUnsignedLongMask)
#define PyLong_AsUnsignedLongLongMask VELQUOR_PARKED(PyLong_AsUnsignedLongLongMask)
#define PyComplex_AsCComplex VELQUOR_PARKED(PyComplex_AsCComplex)
#define PyComplex_RealAsDouble VELQUOR_PARKED(PyComplex_RealAsDouble)

// Errors and warnings: an exception made from its class and value (its constructor), the hooks
// of unraisable errors, of printed errors and of warnings.
#define PyErr_SetObject VELQUOR_PARKED(PyErr_SetObject)
#define PyErr_SetString VELQUOR_PARKED(PyErr_SetString)
#define PyErr_SetNone VELQUOR_PARKED(PyErr_SetNone)
#define PyErr_Format VELQUOR_PARKED(PyErr_Format)
#define PyErr_FormatV VELQUOR_PARKED(PyErr_FormatV)
#define PyErr_NormalizeException VELQUOR_PARKED(PyErr_NormalizeException)
// A new exception class runs its bases' __init_subclass__.
#define PyErr_NewException VELQUOR_PARKED(PyErr_NewException)
#define PyErr_NewExceptionWithDoc VELQUOR_PARKED(PyErr_NewExceptionWithDoc)
#define PyErr_WriteUnraisable VELQUOR_PARKED(PyErr_WriteUnraisable)
#define PyErr_Print VELQUOR_PARKED(PyErr_Print)
#define PyErr_PrintEx VELQUOR_PARKED(PyErr_PrintEx)
#define PyErr_Display VELQUOR_PARKED(PyErr_Display)
#define PyErr_WarnEx VELQUOR_PARKED(PyErr_WarnEx)
#define PyErr_WarnFormat VELQUOR_PARKED(PyErr_WarnFormat)
#define PyErr_WarnExplicit VELQUOR_PARKED(PyErr_WarnExplicit)
#define PyErr_WarnExplicitObject VELQUOR_PARKED(PyErr_WarnExplicitObject)
#define PyErr_ResourceWarning VELQUOR_PARKED(PyErr_ResourceWarning)
#define PyObject_ClearWeakRefs VELQUOR_PARKED(PyObject_ClearWeakRefs)

// Imports and code run from text. PyImport_ImportModuleEx and PyRun_String(SimpleString) are
// macros for these.
#define PyImport_Import VELQUOR_PARKED(PyImport_Import)
#define PyImport_ImportModule VELQUOR_PARKED(PyImport_ImportModule)
#define PyImport_ImportModuleNoBlock VELQUOR_PARKED(PyImport_ImportModuleNoBlock)
#define PyImport_ImportModuleLevel VELQUOR_PARKED(PyImport_ImportModuleLevel)
#define PyImport_ImportModuleLevelObject VELQUOR_PARKED(PyImport_ImportModuleLevelObject)
#define PyImport_ReloadModule VELQUOR_PARKED(PyImport_ReloadModule)
#define PyCapsule_Import VELQUOR_PARKED(PyCapsule_Import)
#define PyRun_StringFlags VELQUOR_PARKED(PyRun_StringFlags)
#define PyRun_SimpleStringFlags VELQUOR_PARKED(PyRun_SimpleStringFlags)
#define PyRun_FileExFlags VELQUOR_PARKED(PyRun_FileExFlags)
#define PyEval_EvalCode VELQUOR_PARKED(PyEval_EvalCode)
#define PyEval_EvalCodeEx VELQUOR_PARKED(PyEval_EvalCodeEx)

// The GIL taken back (pybind11's gil_scoped_acquire and the end of its gil_scoped_release too).
#define PyEval_RestoreThread VELQUOR_PARKED(PyEval_RestoreThread)
#define PyEval_AcquireThread VELQUOR_PARKED(PyEval_AcquireThread)
#define PyGILState_Ensure VELQUOR_PARKED(PyGILState_Ensure)
