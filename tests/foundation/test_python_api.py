"""pybind11's code on the package's behalf reaches the C API through the helper layer's parking forms.

python_api.hpp gives each C API function that may run Python code its parking form under its own name,
before pybind11's headers, so that a thread Python ends inside such a call at exit parks in a frame of
ours instead of unwinding it. These tests read what the compiler sees: every C API function (and type
slot) that pybind11's inline code still calls directly must be one known to run no Python code, so that a
pybind11 upgrade calling another function or slot, or a name dropped from the layer, is named here.
"""

import re
import subprocess
import sysconfig

import pybind11

from tests.support.modules import REPOSITORY

INCLUDES = [f"-I{REPOSITORY / 'src' / 'native' / 'include'}", f"-I{pybind11.get_include()}",
            f"-I{sysconfig.get_paths()['include']}"]

# C API functions that pybind11's headers call directly, reviewed as running no Python code: type and
# object checks, constructors and accessors of exact types, the codecs built into the interpreter, the
# error indicator, capsules, thread states, and buffers (which Python classes cannot provide before 3.12).
# Some drop references and so may run a finaliser, as every release does: deallocation is not parked.
# The Py* names that are pybind11's own functions (PyIterable_Check, PyNone_Check, ...) call parked ones.
RUNS_NO_PYTHON_CODE = frozenset("""
    PyBuffer_IsContiguous PyBuffer_Release PyByteArray_AS_STRING PyByteArray_AsString PyByteArray_FromStringAndSize
    PyByteArray_GET_SIZE PyByteArray_Size PyBytes_AsString PyBytes_AsStringAndSize PyBytes_FromString
    PyBytes_FromStringAndSize PyBytes_Size PyCFunction_GET_SELF PyCMethod_New PyCallable_Check PyCapsule_GetContext
    PyCapsule_GetName PyCapsule_GetPointer PyCapsule_New PyCapsule_SetContext PyCapsule_SetDestructor
    PyCapsule_SetName PyCapsule_SetPointer PyCode_GetVarnames PyDict_Clear PyDict_New PyDict_Next PyDict_Size
    PyEllipsis_Check PyErr_Clear PyErr_ExceptionMatches PyErr_Fetch PyErr_GivenExceptionMatches PyErr_Occurred
    PyErr_Restore PyEval_GetBuiltins PyEval_GetGlobals PyEval_GetLocals PyEval_SaveThread PyException_SetCause
    PyException_SetContext PyException_SetTraceback PyFloat_FromDouble PyFrame_GetBack PyFrame_GetCode
    PyFrame_GetLineNumber PyGILState_Check PyGILState_GetThisThreadState PyGILState_Release PyImport_AddModule
    PyIndex_Check PyInstanceMethod_New PyInterpreterState_GetDict PyIter_Check PyIterable_Check PyList_Append
    PyList_AsTuple PyList_Check PyList_GET_SIZE PyList_GetItem PyList_Insert PyList_New PyList_SET_ITEM
    PyList_SetItem PyList_Size PyLong_AsUnsignedLong PyLong_AsUnsignedLongLong PyLong_FromLong PyLong_FromLongLong
    PyLong_FromSize_t PyLong_FromSsize_t PyLong_FromUnsignedLong PyLong_FromUnsignedLongLong PyMapping_Check
    PyMem_Calloc PyMem_Free PyMemoryView_FromBuffer PyMemoryView_FromMemory PyMemoryView_FromObject
    PyModule_AddObject PyModule_Create2 PyModule_GetFilenameObject PyModule_GetName PyModule_NewObject PyNone_Check
    PyNumber_Check PyObject_CheckBuffer PyObject_Free PyObject_GC_UnTrack PyObject_GetBuffer PyObject_Malloc
    PyObject_Type PyObject_TypeCheck PySequence_Check PySet_Clear PySet_Size PySlice_AdjustIndices PySlice_New
    PyStaticMethod_Check PyStaticMethod_New PyThreadState_Clear PyThreadState_DeleteCurrent PyThreadState_Get
    PyThreadState_GetFrame PyThreadState_New PyThread_tss_create PyThread_tss_delete PyThread_tss_get
    PyThread_tss_set PyTuple_Check PyTuple_GET_SIZE PyTuple_GetItem PyTuple_New PyTuple_SET_ITEM PyTuple_SetItem
    PyTuple_Size PyType_Check PyType_FromSpec PyType_GetFlags PyType_HasFeature PyType_IsSubtype PyType_Ready
    PyUnicode_AsUTF8AndSize PyUnicode_AsUTF8String PyUnicode_Compare PyUnicode_DecodeLatin1 PyUnicode_DecodeUTF16
    PyUnicode_DecodeUTF32 PyUnicode_DecodeUTF8 PyUnicode_FromString PyUnicode_FromStringAndSize
    PyUnicode_InternFromString PyVectorcall_NARGS PyWeakref_NewRef _PyObject_GetDictPtr _PyObject_New
    _PyThreadState_UncheckedGet _PyType_Lookup
""".split())

# Type slots that pybind11's own slot functions (its metaclass's, its static properties', its instances')
# call on directly: their frames hold nothing of their own across the call, so a thread ended inside one
# has no clean-up to run there; and allocation. Any other slot called directly (a number's, a sequence's,
# a mapping's) needs its parking form, as the truth slot of the bool caster has (common.hpp).
SLOTS_CALLED_DIRECTLY = {"tp_alloc", "tp_call", "tp_dealloc", "tp_descr_get", "tp_descr_set", "tp_free",
                         "tp_getattro", "tp_setattro"}

# What pybind11 does most on our behalf: each must reach its parking form.
EXPECTED_PARKED = {"PyObject_Vectorcall", "PyObject_GetAttr", "PyObject_SetItem", "PyNumber_Multiply",
                   "PyObject_RichCompareBool", "PyObject_Size", "PyObject_GetIter", "PyIter_Next", "PyObject_Str",
                   "PyObject_Repr", "PyObject_IsTrue", "PyObject_IsInstance", "PyObject_HasAttrString",
                   "PyNumber_Float", "PyFloat_AsDouble", "PyLong_AsLong", "PyObject_Hash", "PyImport_ImportModule",
                   "PyEval_RestoreThread", "PyGILState_Ensure"}


def preprocessed(unit: str) -> subprocess.CompletedProcess:
    return subprocess.run(["c++", "-std=c++20", "-E", "-P", *INCLUDES, "-x", "c++", "-"], input=unit,
                          capture_output=True, text=True)


def test_pybind11_calls_the_c_api_only_through_parking_forms_where_python_code_may_run():
    # -P drops line markers: what follows the layer's last parking form is pybind11's (and the standard
    # library's) code, the interpreter's own headers having come before it.
    unit = preprocessed('#include "velquor/common.hpp"\n#include <pybind11/stl.h>\n')
    assert unit.returncode == 0, unit.stderr
    pybind11_code = unit.stdout.partition("namespace velquor_python_api")[2]
    direct = set(re.findall(r"(?<![&\w:<])(_?Py[A-Z][A-Za-z]*_\w+)\s*\(", pybind11_code))
    parked = set(re.findall(r"velquor_python_api::Parked<&(\w+)>::call", pybind11_code))
    unreviewed = direct - RUNS_NO_PYTHON_CODE
    assert not unreviewed, (
        f"pybind11 {pybind11.__version__} calls these C API functions directly: give each that may run Python "
        f"code its parking form in python_api.hpp, or add it to RUNS_NO_PYTHON_CODE: {sorted(unreviewed)}")
    assert EXPECTED_PARKED <= parked, sorted(EXPECTED_PARKED - parked)
    slots = set(re.findall(r"(?:->|\.)((?:tp|nb|sq|mp|am|bf)_\w+)\)*\s*\(", pybind11_code))
    assert slots <= SLOTS_CALLED_DIRECTLY, f"pybind11 calls these type slots directly: {sorted(slots - SLOTS_CALLED_DIRECTLY)}"


def test_the_parking_layer_refuses_to_come_after_pybind11():
    """Otherwise pybind11's inline functions would be compiled with the raw calls in that unit, and the
    linker could keep those copies for every module."""
    unit = preprocessed('#include <pybind11/pybind11.h>\n#include "velquor/common.hpp"\n')
    assert unit.returncode != 0
    assert "velquor/python_api.hpp comes before pybind11's headers" in unit.stderr
