/*
 * Builds Python exception classes at module execution time from static ErrorClass descriptions.
 * Inside, failures travel as the C++ PythonError with the Python error already set, and guarded
 * turns them into the C API's failure value wherever Python calls in. define_error_class assembles
 * bases, a namespace of annotated string constants, the metaclass that types.prepare_class picks,
 * an optional generated __init__ and an optional typing.final, then stores the class on the
 * module. create_module and exec_module reuse the module once defined, so define runs once.
 */
#include "velquor/error_class.hpp"

#include <new>

namespace velquor::errors {

namespace {
// This library is linked into each error module's shared object, so each module has its own.
// Once made, the module is what every later import gets (an import after its removal from
// sys.modules, a reload): its class is made once, as the statics of its constructor expect.
PyObject* made_module = nullptr;

// The result is borrowed, as are the filled slots, which come from the call's args tuple and
// kwargs dict and outlive the __init__ call.
PyObject* none_if_null(PyObject* obj) { return obj != nullptr ? obj : Py_None; }

// Runs `body`; a failure leaves it as the pending Python error and `failure` is returned.
template <typename R, typename F>
R guarded(F&& body, R failure) {
    // PythonError means the Python error is already set, so nothing is added; bad_alloc becomes
    // MemoryError, and any other exception except ThreadExit becomes RuntimeError.
    try {
        return body();
    } catch (const PythonError&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (ThreadExit&) {
        throw;
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected C++ exception in an error class");
    }
    return failure;
}

[[noreturn]] void raise_argument_type(const char* name, const char* expected, PyObject* given) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 expected, Py_TYPE(given)->tp_name);
    throw PythonError{};
}

void check(int status) {
    if (status < 0) throw PythonError{};
}

Ref new_tuple(std::initializer_list<PyObject*> items) {
    Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM steals a reference, so Py_NewRef gives the tuple its own while the caller's
    // pointer stays borrowed.
    for (PyObject* item : items) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(item));
    return tuple;
}

// `__init__` arguments after the instance: by position, then by keyword, None where not given.
void parse_arguments(const Initializer& init, const char* class_name, PyObject* args, PyObject* kwargs,
                     PyObject** arguments) {
    // args[0] is the instance. With parameters a and b, Cls(x, b=y) gives args (self, x) and given
    // 1: slot 0 takes x, and the keyword fills slot 1 with y. Cls(x, a=y) fails with multiple
    // values for a.
    const Py_ssize_t given = PyTuple_GET_SIZE(args) - 1;
    if (given > init.count) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes at most %d positional argument%s (%zd given)", class_name,
                     init.count, init.count == 1 ? "" : "s", given);
        throw PythonError{};
    }
    for (int i = 0; i < init.count; ++i) arguments[i] = i < given ? PyTuple_GET_ITEM(args, i + 1) : nullptr;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    // kwargs is NULL when the call has no keywords, so the loop is skipped.
    while (kwargs != nullptr && PyDict_Next(kwargs, &position, &key, &value)) {
        int index = 0;
        // A linear scan over the parameter names; a key that is not a str never matches and is
        // reported as unexpected.
        while (index < init.count && !(PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, init.parameters[index]) == 0))
            ++index;
        if (index == init.count) {
            PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%S'", class_name, key);
            throw PythonError{};
        }
        if (arguments[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%.200s() got multiple values for argument '%s'", class_name,
                         init.parameters[index]);
            throw PythonError{};
        }
        arguments[index] = value;
    }
    // Missing arguments become None, so all init.count slots hold an object.
    for (int i = 0; i < init.count; ++i) arguments[i] = none_if_null(arguments[i]);
}

// The capsule that an `__init__` function carries: its Initializer, the class and its name.
struct InitializerRecord {
    // The record is never freed, and init and class_name are not copied, so both must point at
    // storage that outlives the class.
    const Initializer* init;
    PyObject* cls;  // kept for good, like the record
    const char* class_name;
};

// `super(cls, self).__init__(*arguments)`.
void hand_on(PyObject* cls, PyObject* self, PyObject* const* arguments, int count) {
    // Calling PySuper_Type with (cls, self) is super(cls, self), so the lookup starts after cls in
    // the instance's MRO.
    Ref next(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), cls, self, nullptr));
    Ref init(PyObject_GetAttrString(next.get(), "__init__"));
    Ref result(PyObject_Vectorcall(init.get(), arguments, static_cast<size_t>(count), nullptr));
}

PyObject* call_initializer(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    return guarded(
        [&]() -> PyObject* {
            // The capsule is this function's self, set by PyCFunction_NewEx with a NULL name,
            // matching the nullptr here.
            auto* record = static_cast<InitializerRecord*>(PyCapsule_GetPointer(capsule, nullptr));
            if (record == nullptr) throw PythonError{};
            // Reached only through an unbound call such as Cls.__init__(), since a bound call
            // always puts the instance first.
            if (PyTuple_GET_SIZE(args) == 0) {
                PyErr_Format(PyExc_TypeError, "descriptor '__init__' of '%.200s' object needs an argument",
                             record->class_name);
                throw PythonError{};
            }
            PyObject* arguments[kMaxParameters];
            parse_arguments(*record->init, record->class_name, args, kwargs, arguments);
            PyObject* self = PyTuple_GET_ITEM(args, 0);
            // With a body, the body alone handles the arguments and the base is not called here.
            if (record->init->body != nullptr)
                record->init->body(self, arguments);
            else
                hand_on(record->cls, self, arguments, record->init->count);
            Py_RETURN_NONE;
        },
        static_cast<PyObject*>(nullptr));
}

// `__init__` as an instance method of the class, the form pybind11 gives a method (an
// instancemethod around a builtin function), so the instance comes first whatever its class.
Ref initializer_method(PyObject* module, const Initializer& init, PyObject* cls, const char* class_name) {
    // Checked before anything is allocated, because call_initializer parses into a fixed array of
    // kMaxParameters slots.
    if (init.count > kMaxParameters) {
        PyErr_Format(PyExc_SystemError, "an error class's __init__ takes at most %d arguments", kMaxParameters);
        throw PythonError{};
    }
    // Made once per module and kept as long as the process, like the function that uses them.
    auto* record = new InitializerRecord{&init, Py_NewRef(cls), class_name};
    Ref capsule(PyCapsule_New(record, nullptr, nullptr));
    // The function object keeps a pointer to its PyMethodDef, hence the heap allocation; the cast
    // stores the three-argument handler that METH_KEYWORDS calls.
    auto* def = new PyMethodDef{"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&call_initializer)),
                                METH_VARARGS | METH_KEYWORDS, init.doc};
    Ref module_name(PyObject_GetAttrString(module, "__name__"));
    Ref function(PyCFunction_NewEx(def, capsule.get(), module_name.get()));
    // The instance-method wrapper binds like a plain function, so self.__init__(...) passes the
    // instance as args[0].
    return Ref(PyInstanceMethod_New(function.get()));
}

// The namespace of the class: its constants and their declarations, then where it lives.
Ref class_namespace(PyObject* module, const ErrorClass& cls) {
    Ref ns(PyDict_New());
    if (cls.constants.size() != 0) {
        Ref typing(PyImport_ImportModule("typing"));
        Ref annotations(PyDict_New());
        check(PyDict_SetItemString(ns.get(), "__annotations__", annotations.get()));
        for (const Constant& constant : cls.constants) {
            // Each constant is declared typing.<qualifier>[str] (for ClassVar,
            // typing.ClassVar[str]), and its value is the constant's text.
            Ref qualifier(PyObject_GetAttrString(typing.get(), constant.qualifier));
            Ref declared(PyObject_GetItem(qualifier.get(), reinterpret_cast<PyObject*>(&PyUnicode_Type)));
            check(PyDict_SetItemString(annotations.get(), constant.name, declared.get()));
            Ref value(PyUnicode_FromString(constant.value));
            check(PyDict_SetItemString(ns.get(), constant.name, value.get()));
        }
    }
    Ref module_name(PyObject_GetAttrString(module, "__name__"));
    check(PyDict_SetItemString(ns.get(), "__module__", module_name.get()));
    Ref qualname(PyUnicode_FromString(cls.name));
    check(PyDict_SetItemString(ns.get(), "__qualname__", qualname.get()));
    return ns;
}

Ref base_classes(const ErrorClass& cls) {
    Ref bases(PyTuple_New(static_cast<Py_ssize_t>(cls.bases.size())));
    Py_ssize_t i = 0;
    for (const Base& base : cls.bases) {
        // A builtin base takes precedence over module and name; in both cases the tuple gets a new
        // reference to steal.
        PyObject* item = base.builtin != nullptr ? Py_NewRef(base.builtin) : imported(base.module, base.name).release();
        PyTuple_SET_ITEM(bases.get(), i++, item);
    }
    return bases;
}
}  // namespace

constexpr const char* kMessage[] = {"message"};
// The "--" line is CPython's text-signature form, which the builtin function reads its signature
// from.
const Initializer message_only{"__init__(self, /, message=None)\n--\n\nHands the message, unchanged, to the base.",
                               kMessage, 1};

Ref call_method(PyObject* obj, const char* name, std::initializer_list<PyObject*> args) {
    Ref method(PyObject_GetAttrString(obj, name));
    Ref arguments = new_tuple(args);
    return Ref(PyObject_Call(method.get(), arguments.get(), nullptr));
}

Ref imported(const char* module, const char* name) {
    Ref imported_module(PyImport_ImportModule(module));
    return Ref(PyObject_GetAttrString(imported_module.get(), name));
}

Ref module_logger(PyObject* module) {
    Ref name(PyObject_GetAttrString(module, "__name__"));
    Ref logging(PyImport_ImportModule("logging"));
    return call_method(logging.get(), "getLogger", {name.get()});
}

void init_next(PyObject* cls, PyObject* self, std::initializer_list<PyObject*> args) {
    Ref next(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), cls, self, nullptr));
    call_method(next.get(), "__init__", args);
}

void require_str_or_none(PyObject* obj, const char* name) {
    // PyUnicode_CheckExact also rejects subclasses of str.
    if (obj != Py_None && !PyUnicode_CheckExact(obj)) raise_argument_type(name, "str", obj);
}

void require_instance(PyObject* obj, PyObject* type, const char* name) {
    const int ok = PyObject_IsInstance(obj, type);
    // check raises on -1, so ok is 0 or 1 afterwards.
    check(ok);
    if (!ok) raise_argument_type(name, reinterpret_cast<PyTypeObject*>(type)->tp_name, obj);
}

PyObject* define_error_class(PyObject* module, const ErrorClass& cls) {
    // The module's __doc__ becomes this class's doc, so with several classes the last one's wins.
    Ref doc(PyUnicode_FromString(cls.doc));
    check(PyObject_SetAttrString(module, "__doc__", doc.get()));
    Ref name(PyUnicode_FromString(cls.name));
    Ref bases = base_classes(cls);
    Ref ns = class_namespace(module, cls);
    // types.prepare_class picks the most derived metaclass (ABCMeta for ABC bases) and runs __prepare__.
    Ref types(PyImport_ImportModule("types"));
    Ref prepared = call_method(types.get(), "prepare_class", {name.get(), bases.get()});
    // prepare_class returns (metaclass, namespace, keywords); both items are borrowed from
    // prepared, and the null check covers a result too short to index.
    PyObject* metaclass = PyTuple_GetItem(prepared.get(), 0);
    PyObject* prepared_ns = PyTuple_GetItem(prepared.get(), 1);
    if (metaclass == nullptr || prepared_ns == nullptr) throw PythonError{};
    // PyDict_Update requires the namespace from __prepare__ to be a dict; the metaclass is then
    // called with name, bases and that namespace.
    check(PyDict_Update(prepared_ns, ns.get()));
    Ref made = Ref(PyObject_CallFunctionObjArgs(metaclass, name.get(), bases.get(), prepared_ns, nullptr));
    // __init__ is attached after creation because its record holds the finished class, for the
    // super() lookup.
    if (cls.init != nullptr) {
        Ref init = initializer_method(module, *cls.init, made.get(), cls.name);
        check(PyObject_SetAttrString(made.get(), "__init__", init.get()));
    }
    if (cls.final) {
        Ref typing(PyImport_ImportModule("typing"));
        made = call_method(typing.get(), "final", {made.get()});
    }
    check(PyObject_SetAttrString(module, cls.name, made.get()));
    // The caller gets a new reference; the module holds another through its attribute.
    return made.release();
}

PyObject* init_module(PyModuleDef* def) { return PyModuleDef_Init(def); }

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    // Once defined, the same module is returned with a new reference instead of a fresh one.
    if (made_module != nullptr) return Py_NewRef(made_module);
    return guarded(
        [&]() -> PyObject* {
            Ref name(PyObject_GetAttrString(spec, "name"));
            return PyModule_NewObject(name.get());
        },
        static_cast<PyObject*>(nullptr));
}

int exec_module(PyObject* module, void (*define)(PyObject*)) {
    // The cached module reaches exec again and is left untouched.
    if (module == made_module) return 0;
    return guarded(
        [&]() {
            define(module);
            // Set only after define succeeds, so a failed definition leaves it null and a later
            // import starts over.
            made_module = Py_NewRef(module);
            return 0;
        },
        -1);
}

}  // namespace velquor::errors
