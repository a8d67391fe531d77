// Names of other modules: imported now, bound at load through one table, extension types taken
// with a layout check, and C-level entry points published in a module's `__velquor_capi__` table of
// capsules (name -> capsule whose name is the function's signature). A missing module or name, a
// differing layout or a differing signature fails the import of the module that binds it.
//
// A module lists every name it takes from another module in one table, in the order the module
// takes them; the kind of each row says at once whether the name is held, kept or looked up late:
//
//     py::handle api_config, ast;   // kept for good
//     velquor::LateBound sleep;     // the module's own `sleep`, looked up at each call
//     const velquor::Import imports[] = {
//         velquor::Import::held("typing", "Final"),                         // held as `Final`
//         velquor::Import::late("time", "sleep", &sleep),                   // held, looked up per call
//         velquor::Import::module_object("pandas", "pd"),                   // the module, held as `pd`
//         velquor::Import::every_public_name("velquor.velquor.back_end.exceptions"),
//         velquor::Import::kept(kApiConfigModule, "APIConfig", &api_config),   // held and kept
//         velquor::Import::kept_module("ast", &ast),                         // kept, not held
//         velquor::Import::on_first_use("scipy.stats", "norm", &norm),       // held, imported when first used
//     };
//     velquor::bind_imports(m, imports);                                     // first thing in init
//
// Domain code never imports by itself: a name it needs on a call path is a kept or late row.
#pragma once
#include <span>

#include "velquor/common.hpp"
#include "velquor/guard.hpp"
#include "velquor/module.hpp"

namespace velquor {

// `module.name`, imported now.
py::object imported(const char* module, const char* name);

// Takes `module.name`, which must be a type whose instances are exactly `basicsize` bytes; the
// type is kept for good.
PyTypeObject* import_type(const char* module, const char* name, Py_ssize_t basicsize);

template <typename Layout>
PyTypeObject* import_type_of(const char* module, const char* name) {
    return import_type(module, name, sizeof(Layout));
}

// Publishes `fn` under `name` in the module's entry-point table.
void export_entry_point(py::module_ m, const char* name, void* fn, const char* signature);

// Finds `name` in the entry-point table of `module`, published with `signature`.
void* import_entry_point(const char* module, const char* name, const char* signature);

template <typename Fn>
Fn* import_entry_point_as(const char* module, const char* name, const char* signature) {
    return reinterpret_cast<Fn*>(import_entry_point(module, name, signature));
}

// Exports a `py::str F(py::handle)` as the entry point `PyObject *(PyObject *)`: a new reference,
// or nullptr with the error set.
template <py::str (*F)(py::handle)>
void* unary_entry_point() {
    return reinterpret_cast<void*>(+[](PyObject* arg) -> PyObject* {
        return guarded([arg] { return F(arg).release().ptr(); });
    });
}

// A name of another module that is imported when first used, then kept for good: for the heavy
// libraries (statistics, plotting) that only some calls need, so that loading the module that names
// them does not load them.
class FirstUse {
public:
    FirstUse() = default;
    FirstUse(const char* module, const char* name) : module_(module), name_(name) {}
    py::handle get();
    py::object attr(py::handle name) { return get().attr(name); }

private:
    const char* module_ = nullptr;
    const char* name_ = nullptr;
    py::handle value_;
};

// Where a row of an import table puts what it took, besides the module's namespace.
class ImportTarget {
public:
    ImportTarget() = default;
    ImportTarget(py::handle* kept) : kept_(kept) {}      // the object, kept for the life of the process
    ImportTarget(LateBound* late) : late_(late) {}       // the held name, looked up at each call
    ImportTarget(FirstUse* first_use) : first_use_(first_use) {}   // imported when first used

    void bind(py::module_ m, const char* held_as, py::object value) const;
    // For a row imported on first use (its target a FirstUse or a LateBound, as the two row kinds
    // allow): sets the target up without importing anything.
    void defer(py::module_ m, const char* held_as, const char* module, const char* name) const;

private:
    py::handle* kept_ = nullptr;
    LateBound* late_ = nullptr;
    FirstUse* first_use_ = nullptr;
};

// One name a module takes from another when it loads; made by one of the named row kinds.
struct Import {
    // `from module import name [as as]`: held in the module's namespace ("" holds it as `name`).
    static Import held(const char* module, const char* name, const char* as = "") {
        return {module, name, as, {}};
    }
    // Held as `held` does, and kept in `*target` for the module's C++ code.
    static Import kept(const char* module, const char* name, py::handle* target, const char* as = "") {
        return {module, name, as, target};
    }
    // Kept in `*target` for the module's C++ code only, not held in its namespace.
    static Import kept_only(const char* module, const char* name, py::handle* target) {
        return {module, name, nullptr, target};
    }
    // Held, and looked up in the module's namespace at each call, so that replacing it takes effect.
    static Import late(const char* module, const char* name, LateBound* target, const char* as = "") {
        return {module, name, as, target};
    }
    // `import module [as as]`: the module object, held ("" holds it under the module's own name)
    // and, with a target, kept too.
    static Import module_object(const char* module, const char* as = "", py::handle* target = nullptr) {
        return {module, nullptr, as, target};
    }
    // The module object kept for the module's C++ code only.
    static Import kept_module(const char* module, py::handle* target) { return {module, nullptr, nullptr, target}; }
    // `from module import *`: every name of its `__all__`, held.
    static Import every_public_name(const char* module) { return {module, "*", "", {}}; }
    // Held, but imported only when first used: at the first access of the held name (the module's
    // `__getattr__` resolves it and stores it in the namespace) or the first `target->get()`.
    static Import on_first_use(const char* module, const char* name, FirstUse* target, const char* as = "") {
        return {module, name, as, target, true};
    }
    // Held as `on_first_use` does, and looked up in the module's namespace at each call, so that
    // replacing it takes effect.
    static Import late_on_first_use(const char* module, const char* name, LateBound* target, const char* as = "") {
        return {module, name, as, target, true};
    }

    const char* module;
    const char* name;    // nullptr: the module itself; "*": every name of its `__all__`
    const char* as;      // held in the module's namespace under this name; "": the name itself (the
                         // module's own name for a module); nullptr: not held
    ImportTarget target;
    bool on_first_access = false;   // imported when first used, not at load

private:
    // Rows are made only through the named kinds above, so that each says what it is.
    Import(const char* module, const char* name, const char* as, ImportTarget target, bool deferred = false)
        : module(module), name(name), as(as), target(target), on_first_access(deferred) {}
};

// Binds every row of `table`, in order. Rows imported on first use are resolved by a module
// `__getattr__` (with a matching `__dir__`) that the table installs when it has any.
void bind_imports(py::module_ m, std::span<const Import> table);

// A module taken from the host's module table at each use (imported then, if it is not there yet),
// for what no load-time row can hold: a module that is swapped while the process runs (the
// spreadsheet bridge, which Excel's function server and the tests provide), or a heavy one that only
// a rare call needs and whose import must not be paid at load (the plotting library).
class LateModule {
public:
    explicit constexpr LateModule(const char* name) : name_(name) {}
    py::object get() const;
    py::object attr(py::handle name) const { return get().attr(name); }

private:
    const char* name_;
};

}  // namespace velquor
