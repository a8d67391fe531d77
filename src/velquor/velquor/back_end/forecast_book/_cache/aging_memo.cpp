// AgingMemo: the request cache. A decorator object whose cached functions keep their results in a
// least-recently-used table whose entries expire a fixed time after they were stored.
//
// The table is ours rather than cachetools' TTLCache behind `cached`, so that a hit costs a key
// hash, one round trip through the lock and a table probe, without a Python frame. It keeps
// TTLCache's rules: `maxsize` entries of one unit each; an entry is served while fewer than `ttl`
// seconds (monotonic clock) have passed since it was stored, and reads do not extend its life;
// reads mark it most recently used; a store first drops the expired entries, then evicts the least
// recently used ones until the new entry fits; a table of capacity 0 or less stores nothing.
//
// The key is cachetools' `hashkey` of the arguments from the start index on: those positional
// arguments, then, when there are keyword arguments, a marker and each keyword's name and value,
// ordered by name. Its hash is computed once per call, before the lock is taken; the elements'
// equality runs under the lock, stored element first, as a dict lookup would compare them.
//
// The lock (any `with`-block object) is held only while the table is read, written or cleared:
// never while the decorated function runs, and references that the table drops are released only
// after it is left, so that no finaliser runs under it. The shared default lock is taken only by
// the accesses that may run Python code (see `locked_access`).
#include "velquor/argcheck.hpp"
#include "velquor/arguments.hpp"
#include "velquor/context.hpp"
#include "velquor/exttype.hpp"
#include "velquor/imports.hpp"
#include "velquor/module.hpp"
#include "velquor/pickling.hpp"
#include "velquor/protocols.hpp"
#include "velquor/raising.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <numeric>
#include <structmember.h>
#include <unordered_map>
#include <vector>

using namespace velquor::literals;

namespace {
using velquor::guarded;

py::handle api_config, update_wrapper;
py::handle lock_maker, allocate_lock, rlock_maker;  // makers of the host's lock types
py::handle keyword_marker;       // separates positional from keyword arguments in a key
py::handle default_lock;         // shared by every AgingMemo built without a lock of its own
double default_ttl = 0.0;        // APIConfig.CACHE_TTL as it was when the module loaded
py::handle enter_name, exit_name;

const velquor::Import imports[] = {
    velquor::Import::kept("functools", "update_wrapper", &update_wrapper),
    velquor::Import::kept("velquor.velquor.back_end.api_config", "APIConfig", &api_config),
    velquor::Import::kept_only("threading", "Lock", &lock_maker),
    velquor::Import::kept_only("_thread", "allocate_lock", &allocate_lock),
    velquor::Import::kept_only("_thread", "RLock", &rlock_maker),
};

// ---- The key of one call ---------------------------------------------------------------------------

// A view of the key's elements over the call's own arguments, which outlive it.
class CallKey {
public:
    CallKey(const CallKey&) = delete;
    CallKey& operator=(const CallKey&) = delete;

    CallKey(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, int start_index) {
        const Py_ssize_t first = first_keyed(nargs, start_index);
        const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
        if (keywords == 0) {
            elements_ = args + first;
            size_ = nargs - first;
        } else {
            gather(args + first, nargs - first, args + nargs, kwnames, keywords);
        }
        hash_ = combined_hash();
    }

    Py_ssize_t size() const { return size_; }
    PyObject* operator[](Py_ssize_t i) const { return elements_[i]; }
    Py_hash_t hash() const { return hash_; }

    // The elements as the tuple the table keeps.
    py::tuple stored() const {
        py::tuple key(size_);
        for (Py_ssize_t i = 0; i < size_; ++i) PyTuple_SET_ITEM(key.ptr(), i, Py_NewRef(elements_[i]));
        return key;
    }

private:
    // The slice rule: a negative start counts back from the end, clamped to the first argument.
    static Py_ssize_t first_keyed(Py_ssize_t nargs, int start_index) {
        Py_ssize_t first = start_index < 0 ? nargs + start_index : start_index;
        return std::clamp<Py_ssize_t>(first, 0, nargs);
    }

    void gather(PyObject* const* positional, Py_ssize_t count, PyObject* const* values, PyObject* names,
                Py_ssize_t keywords) {
        std::vector<Py_ssize_t> by_name(keywords);
        std::iota(by_name.begin(), by_name.end(), 0);
        std::sort(by_name.begin(), by_name.end(), [names](Py_ssize_t a, Py_ssize_t b) {
            return PyUnicode_Compare(PyTuple_GET_ITEM(names, a), PyTuple_GET_ITEM(names, b)) < 0;
        });
        gathered_.assign(positional, positional + count);
        gathered_.push_back(keyword_marker.ptr());
        for (Py_ssize_t i : by_name) {
            gathered_.push_back(PyTuple_GET_ITEM(names, i));
            gathered_.push_back(values[i]);
        }
        elements_ = gathered_.data();
        size_ = static_cast<Py_ssize_t>(gathered_.size());
    }

    // The tuple hash of the elements: equal keys (95 and 95.0 among them) hash alike.
    Py_hash_t combined_hash() const {
        static_assert(sizeof(Py_uhash_t) == 8, "the mixing constants are those of 64-bit hashes");
        constexpr Py_uhash_t prime1 = 11400714785074694791ULL, prime2 = 14029467366897019727ULL,
                             prime5 = 2870177450012600261ULL;
        Py_uhash_t accumulator = prime5;
        for (Py_ssize_t i = 0; i < size_; ++i) {
            const Py_hash_t lane = PyObject_Hash(elements_[i]);
            if (lane == -1) velquor::raise_pending();
            accumulator += static_cast<Py_uhash_t>(lane) * prime2;
            accumulator = (accumulator << 31) | (accumulator >> 33);
            accumulator *= prime1;
        }
        accumulator += static_cast<Py_uhash_t>(size_) ^ (prime5 ^ 3527539UL);
        return accumulator == static_cast<Py_uhash_t>(-1) ? 1546275796 : static_cast<Py_hash_t>(accumulator);
    }

    PyObject* const* elements_ = nullptr;
    Py_ssize_t size_ = 0;
    std::vector<PyObject*> gathered_;
    Py_hash_t hash_ = 0;
};

// ---- The table ---------------------------------------------------------------------------------------

struct Node {
    PyObject* key;    // the stored key tuple, owned
    PyObject* value;  // owned
    Py_hash_t hash;
    double expires;   // when it was stored, plus the time to live
    Node* older = nullptr;
    Node* newer = nullptr;
    Node* less_recent = nullptr;
    Node* more_recent = nullptr;
};

// A doubly linked order of the nodes through the link fields `Previous` and `Next`.
template <Node* Node::*Previous, Node* Node::*Next>
class Order {
public:
    Node* front() const { return front_; }

    void push_back(Node* node) {
        node->*Previous = back_;
        node->*Next = nullptr;
        (back_ != nullptr ? back_->*Next : front_) = node;
        back_ = node;
    }

    void unlink(Node* node) {
        (node->*Previous != nullptr ? (node->*Previous)->*Next : front_) = node->*Next;
        (node->*Next != nullptr ? (node->*Next)->*Previous : back_) = node->*Previous;
    }

    void move_to_back(Node* node) {
        unlink(node);
        push_back(node);
    }

    void reset() { front_ = back_ = nullptr; }

private:
    Node* front_ = nullptr;
    Node* back_ = nullptr;
};

// References the table dropped, released once the lock has been left. Room is made before a node
// gives up its references, so that running out of memory never leaves one half taken.
class Released {
public:
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        if (velquor::interpreter_finalizing()) return;
        for (PyObject* reference : references_) Py_DECREF(reference);
    }
    void make_room(std::size_t nodes) {
        const std::size_t needed = references_.size() + 2 * nodes;
        if (needed > references_.capacity()) references_.reserve(std::max(needed, 2 * references_.capacity()));
    }
    void add(const Node& node) {
        references_.push_back(node.key);
        references_.push_back(node.value);
    }

private:
    std::vector<PyObject*> references_;
};

// Which comparisons of key elements a table access may make.
enum class Comparisons {
    any,          // the elements' own equality, which may run Python code
    without_code  // only those between the host's own scalar types, which run none
};

// A table access's answer: a new reference or nullptr, unless the access stopped at a comparison
// that it was not allowed to make.
struct Outcome {
    PyObject* value = nullptr;
    bool needs_comparisons = false;
};

class Table {
public:
    Table(int maxsize, double ttl) : maxsize_(maxsize), ttl_(ttl) {}
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() {
        Released released;
        clear(released);
    }

    // The live value stored for `key`, if any.
    Outcome get(const CallKey& key, double now, Comparisons allowed) {
        Probe probe = find(key, allowed);
        if (probe.stopped) return {nullptr, true};
        if (probe.node == nullptr || !(now < probe.node->expires)) return {};
        by_use_.move_to_back(probe.node);
        return {Py_NewRef(probe.node->value)};
    }

    // The value stored for `key` by now if there is one, else `value`, which is stored under
    // `stored_key` when the table can hold it.
    Outcome set_default(const CallKey& key, py::handle stored_key, PyObject* value, double now, Comparisons allowed,
                        Released& released) {
        expire(now, released);
        Probe probe = find(key, allowed);
        if (probe.stopped) return {nullptr, true};
        if (Node* present = probe.node) {
            if (now < present->expires) {
                by_use_.move_to_back(present);
                return {Py_NewRef(present->value)};
            }
            remove(present, released);  // expired while its key was compared
        }
        if (maxsize_ <= 0) return {Py_NewRef(value)};
        while (size_ >= maxsize_) remove(by_use_.front(), released);
        insert(key.hash(), now + ttl_, stored_key.ptr(), value);
        return {Py_NewRef(value)};
    }

    void clear(Released& released) {
        released.make_room(static_cast<std::size_t>(size_));
        for (Node* node = by_age_.front(); node != nullptr;) {
            Node* next = node->newer;
            released.add(*node);
            delete node;
            node = next;
        }
        by_age_.reset();
        by_use_.reset();
        index_.clear();
        size_ = 0;
        ++generation_;
    }

    int traverse(visitproc visit, void* arg) const {
        for (Node* node = by_age_.front(); node != nullptr; node = node->newer) {
            Py_VISIT(node->key);
            Py_VISIT(node->value);
        }
        return 0;
    }

private:
    struct Probe {
        Node* node = nullptr;
        bool stopped = false;  // at a comparison that was not allowed
    };

    enum class Match { equal, unequal, not_allowed };

    // Comparing elements may run Python code, which may change the table (a lock that does not
    // exclude, a finaliser): the probe then starts again on the changed table.
    Probe find(const CallKey& key, Comparisons allowed) {
        for (;;) {
            const std::uint64_t seen = generation_;
            bool changed = false;
            auto [candidate, last] = index_.equal_range(key.hash());
            for (; candidate != last; ++candidate) {
                Node* node = candidate->second;
                const Match match = compare_keys(py::reinterpret_borrow<py::object>(node->key), key, allowed);
                if (match == Match::not_allowed) return {nullptr, true};
                if (generation_ != seen) {
                    changed = true;
                    break;
                }
                if (match == Match::equal) return {node};
            }
            if (!changed) return {};
        }
    }

    // The stored element on the left, as a dict lookup compares keys.
    static Match compare_keys(const py::object& stored, const CallKey& key, Comparisons allowed) {
        if (PyTuple_GET_SIZE(stored.ptr()) != key.size()) return Match::unequal;
        for (Py_ssize_t i = 0; i < key.size(); ++i) {
            PyObject* kept = PyTuple_GET_ITEM(stored.ptr(), i);
            if (kept == key[i]) continue;
            if (allowed == Comparisons::without_code && !(is_host_scalar(kept) && is_host_scalar(key[i])))
                return Match::not_allowed;
            if (!velquor::compare(kept, key[i], Py_EQ)) return Match::unequal;
        }
        return Match::equal;
    }

    // Texts, numbers and None compare in C, without running Python code. Bytes are left out: with
    // `python -b`, comparing them with a text issues a warning, and warnings run Python code.
    static bool is_host_scalar(PyObject* element) {
        PyTypeObject* type = Py_TYPE(element);
        return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type || type == &PyBool_Type ||
               element == Py_None;
    }

    // With one time to live for every entry, the oldest entries are the first to expire.
    void expire(double now, Released& released) {
        while (by_age_.front() != nullptr && !(now < by_age_.front()->expires)) remove(by_age_.front(), released);
    }

    // The node takes its references only once the index has room for it.
    void insert(Py_hash_t hash, double expires, PyObject* key, PyObject* value) {
        auto node = std::make_unique<Node>(Node{nullptr, nullptr, hash, expires});
        index_.emplace(hash, node.get());
        node->key = Py_NewRef(key);
        node->value = Py_NewRef(value);
        by_age_.push_back(node.get());
        by_use_.push_back(node.release());
        ++size_;
        ++generation_;
    }

    void remove(Node* node, Released& released) {
        released.make_room(1);
        auto [candidate, last] = index_.equal_range(node->hash);
        for (; candidate != last; ++candidate) {
            if (candidate->second == node) {
                index_.erase(candidate);
                break;
            }
        }
        by_age_.unlink(node);
        by_use_.unlink(node);
        released.add(*node);
        delete node;
        --size_;
        ++generation_;
    }

    const int maxsize_;
    const double ttl_;
    long size_ = 0;
    std::uint64_t generation_ = 0;
    std::unordered_multimap<Py_hash_t, Node*> index_;
    Order<&Node::older, &Node::newer> by_age_;
    Order<&Node::less_recent, &Node::more_recent> by_use_;
};

// The table as a Python object, so that the memo and its cached functions share it by reference
// and the garbage collector sees the keys and values it holds. Not instantiable from Python.
struct TableObject {
    PyObject_HEAD
    Table* table;
};

Table& table_of(py::handle object) { return *reinterpret_cast<TableObject*>(object.ptr())->table; }

// The C++ table is made right after the object; a failure in between leaves none.
int table_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Table* table = reinterpret_cast<TableObject*>(self)->table;
    return table != nullptr ? table->traverse(visit, arg) : 0;
}

int table_clear(PyObject* self) {
    Released released;
    if (Table* table = reinterpret_cast<TableObject*>(self)->table) table->clear(released);
    return 0;
}

void table_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    delete reinterpret_cast<TableObject*>(self)->table;
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot table_slots[] = {
    {Py_tp_doc, const_cast<char*>("The entries of an AgingMemo's cached functions.")},
    {Py_tp_traverse, velquor::slot(table_traverse)},
    {Py_tp_clear, velquor::slot(table_clear)},
    {Py_tp_dealloc, velquor::slot(table_dealloc)},
    {0, nullptr},
};

PyType_Spec table_spec = {
    "velquor.velquor.back_end.forecast_book._cache.aging_memo._MemoTable",
    sizeof(TableObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    table_slots,
};

py::handle table_type;

void define_table(py::module_ m) { table_type = velquor::keep(velquor::add_type(m, table_spec)); }

py::object new_table(int maxsize, double ttl) {
    auto* type = reinterpret_cast<PyTypeObject*>(table_type.ptr());
    py::object self = velquor::owned(type->tp_alloc(type, 0));
    reinterpret_cast<TableObject*>(self.ptr())->table = new Table(maxsize, ttl);
    return self;
}

// Also false for a field that the garbage collector has cleared.
bool is_table(PyObject* object) {
    return object != nullptr && Py_TYPE(object) == reinterpret_cast<PyTypeObject*>(table_type.ptr());
}

// ---- The lock ----------------------------------------------------------------------------------

// The locks that cache code holds now, with the thread that holds each, read and written under the
// GIL. Taking a lock that this thread already holds (a key element's equality that calls a cache
// sharing the lock) would wait forever, so it is refused instead.
std::vector<std::pair<PyObject*, unsigned long>> locks_held;

class HoldingMark {
public:
    explicit HoldingMark(PyObject* lock) : held_(lock, PyThread_get_thread_ident()) {
        if (std::find(locks_held.begin(), locks_held.end(), held_) != locks_held.end())
            velquor::raise_error(PyExc_RuntimeError,
                                 "A cached call was made while this thread holds its cache's lock (from a key's "
                                 "comparison); it would wait for itself.");
        locks_held.push_back(held_);
    }
    // Other threads come and go meanwhile: the mark is found, not popped.
    ~HoldingMark() {
        // The list is guarded by the GIL, which a thread that Python is ending does not hold.
        if (velquor::interpreter_finalizing()) return;
        locks_held.erase(std::find(locks_held.begin(), locks_held.end(), held_));
    }
    HoldingMark(const HoldingMark&) = delete;
    HoldingMark& operator=(const HoldingMark&) = delete;

private:
    std::pair<PyObject*, unsigned long> held_;
};

// `lock.<name>()` for __enter__, `lock.<name>(type, value, trace)` for __exit__. The spare first
// slot lets the call put the bound object there instead of copying the arguments.
PyObject* call_lock_method(PyObject* lock, PyObject* name, PyObject* type, PyObject* value, PyObject* trace) {
    PyObject* slots[] = {nullptr, lock, type, value, trace};
    const size_t count = name == enter_name.ptr() ? 1 : 4;
    return PyObject_VectorcallMethod(name, slots + 1, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

// The host's own lock types, whose `with` block is exactly `acquire()` then `release()`: those
// methods are called straight from their descriptors, which spares a lookup and an argument tuple
// on every hit.
struct PlainLockType {
    PyTypeObject* type = nullptr;
    PyObject* acquire = nullptr;
    PyObject* release = nullptr;
};
PlainLockType plain_locks[2];

const PlainLockType* plain_lock_type(PyObject* lock) {
    for (const PlainLockType& plain : plain_locks)
        if (Py_TYPE(lock) == plain.type) return &plain;
    return nullptr;
}

void enter_lock(PyObject* lock) {
    if (const PlainLockType* plain = plain_lock_type(lock))
        velquor::owned(PyObject_Vectorcall(plain->acquire, &lock, 1, nullptr));
    else
        velquor::owned(call_lock_method(lock, enter_name.ptr(), nullptr, nullptr, nullptr));
}

void leave_lock(PyObject* lock) {
    if (const PlainLockType* plain = plain_lock_type(lock))
        velquor::owned(PyObject_Vectorcall(plain->release, &lock, 1, nullptr));
    else
        velquor::owned(call_lock_method(lock, exit_name.ptr(), Py_None, Py_None, Py_None));
}

// The lock held by one locked section. Every way out of the section leaves it: its own end, an
// error that the lock's exit is told of as a `with` block tells it, and, when anything cuts that
// short, the destructor.
class LockedSection {
public:
    explicit LockedSection(PyObject* lock) : mark_(lock), lock_(lock) { enter_lock(lock); }
    ~LockedSection() {
        if (held_ && !velquor::interpreter_finalizing()) leave_without_raising();
    }
    LockedSection(const LockedSection&) = delete;
    LockedSection& operator=(const LockedSection&) = delete;

    void leave() {
        held_ = false;
        leave_lock(lock_);
    }

    // Leaves with `error` in flight; true when the lock's exit swallowed it.
    // `error` is the exception (see velquor::caught_error).
    bool leave_with(py::handle error) {
        held_ = false;
        velquor::HandlingScope handling(error);
        py::object trace = velquor::traceback_of(error);
        py::object swallowed = velquor::owned(
            call_lock_method(lock_, exit_name.ptr(), py::type::handle_of(error).ptr(), error.ptr(), trace.ptr()));
        return velquor::truth(swallowed);
    }

private:
    // A destructor cannot raise: an error of the exit is reported as unraisable.
    void leave_without_raising() noexcept {
        try {
            if (py::object failure = velquor::error_of([this] { leave_lock(lock_); }, PyExc_BaseException))
                velquor::report_unraisable(failure, "leaving an AgingMemo's lock");
        } catch (...) {
        }
    }

    HoldingMark mark_;
    PyObject* lock_;
    bool held_ = true;
};

// `with lock: return body()`, leaner than the generic `with` helper because it sits on every hit.
// `body` returns a new reference or nullptr; an error that the lock's exit swallows gives nullptr.
template <typename Body>
PyObject* under_lock(PyObject* lock, Body&& body) {
    LockedSection section(lock);
    py::object result;
    // A C++ error (running out of memory in the table) reaches the lock's exit as the Python error
    // it becomes, as any error inside a `with` block would.
    py::object failure = velquor::error_of([&] { result = py::reinterpret_steal<py::object>(body()); }, PyExc_BaseException);
    if (!failure) {
        section.leave();
        return result.release().ptr();
    }
    if (section.leave_with(failure)) return nullptr;
    velquor::raise_again(failure);
}

// One access to the table under `lock`: `access(allowed)` gives the table's Outcome.
//
// The module's shared default lock is one that nobody outside this module can hold, and an access
// that runs no Python code cannot be interleaved with another under the GIL. So with that lock an
// access first runs without it, allowed only comparisons that run no code; only when it meets a
// key comparison that may run Python code is it made again under the lock. Taking the lock costs
// more than the rest of a hit. A lock that the caller gave is taken around every access.
template <typename Access>
PyObject* locked_access(PyObject* lock, Access&& access) {
    if (lock == default_lock.ptr()) {
        Outcome outcome = access(Comparisons::without_code);
        if (!outcome.needs_comparisons) return outcome.value;
    }
    return under_lock(lock, [&] { return access(Comparisons::any).value; });
}

// ---- Cached functions --------------------------------------------------------------------------

struct CachedFunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* func;
    PyObject* table;
    PyObject* lock;
    PyObject* dict;  // the wrapped function's name, documentation and `__wrapped__`
    int start_index;
};

using CachedFunctionFields = velquor::ObjectFields<CachedFunctionObject, &CachedFunctionObject::func,
                                                   &CachedFunctionObject::table, &CachedFunctionObject::lock>;

// `_CachedFunction.__call__`, through the vectorcall slot: the hot path of every hit.
PyObject* _call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        CachedFunctionObject& self = CachedFunctionFields::of(callable);
        // Only a finaliser that runs while a reference cycle is collected can see this.
        if (self.func == nullptr || !is_table(self.table) || self.lock == nullptr)
            velquor::raise_error(PyExc_RuntimeError, "This cached function has been cleared by the garbage collector.");
        // Held for the call: a key's comparison could otherwise drop the last reference.
        py::object func = velquor::field_value(self.func);
        py::object table = velquor::field_value(self.table);
        py::object lock = velquor::field_value(self.lock);
        const CallKey key(args, PyVectorcall_NARGS(nargsf), kwnames, self.start_index);
        Released released;  // declared before the accesses, so released after the lock is left
        Table& entries = table_of(table);
        if (PyObject* hit = locked_access(lock.ptr(), [&](Comparisons allowed) {
                return entries.get(key, velquor::monotonic_seconds(), allowed);
            }))
            return hit;
        py::object computed = velquor::owned(PyObject_Vectorcall(func.ptr(), args, nargsf, kwnames));
        py::tuple stored_key = key.stored();
        PyObject* kept = locked_access(lock.ptr(), [&](Comparisons allowed) {
            return entries.set_default(key, stored_key, computed.ptr(), velquor::monotonic_seconds(), allowed, released);
        });
        return kept != nullptr ? kept : computed.release().ptr();
    });
}

// `__get__`: like a function, it binds as a method when it is a class attribute.
PyObject* get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

PyMemberDef cached_function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(CachedFunctionObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot cached_function_slots[] = {
    {Py_tp_doc, const_cast<char*>("A function whose results an AgingMemo keeps.")},
    {Py_tp_call, velquor::slot(PyVectorcall_Call)},
    {Py_tp_descr_get, velquor::slot(get)},
    {Py_tp_members, cached_function_members},
    {0, nullptr},
};

PyType_Spec cached_function_spec = {
    "velquor.velquor.back_end.forecast_book._cache.aging_memo._CachedFunction",
    sizeof(CachedFunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    cached_function_slots,
};

py::handle cached_function_type;

void define_cached_function(py::module_ m) {
    cached_function_type = velquor::keep(velquor::add_type<CachedFunctionFields>(m, cached_function_spec));
}

// ---- AgingMemo ---------------------------------------------------------------------------------

struct AgingMemoObject {
    PyObject_HEAD
    PyObject* ttl_cache;  // the table; None until the constructor has run
    PyObject* lock;
    int start_index;      // within -32768..32767
};

using AgingMemoFields = velquor::ObjectFields<AgingMemoObject, &AgingMemoObject::ttl_cache, &AgingMemoObject::lock>;

// Construction is __init__'s, so that subclasses construct as usual.
void allocate_only(AgingMemoObject&, PyObject*, PyObject*) {}

// An integer argument as a C integer field takes it: an int, or a number with an integer
// conversion (a float is truncated toward zero); a text is no integer.
long integer_argument(PyObject* value, const char* name, long lowest, long highest) {
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    if (!PyLong_Check(value) && (number == nullptr || number->nb_int == nullptr))
        velquor::raise_argument_type(name, "int", value);
    py::object integer = velquor::owned(PyNumber_Long(value));
    int overflow = 0;
    const long result = PyLong_AsLongAndOverflow(integer.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) velquor::raise_pending();
    if (overflow != 0 || result < lowest || result > highest)
        velquor::raise_formatted(PyExc_OverflowError, "Argument `%s` must lie between %ld and %ld.", name, lowest,
                                 highest);
    return result;
}

double seconds_argument(PyObject* value, const char* name) {
    const double seconds = PyFloat_AsDouble(value);
    if (seconds == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) velquor::raise_pending();
        PyErr_Clear();
        velquor::raise_argument_type(name, "float", value);
    }
    return seconds;
}

AgingMemoObject& initialised(PyObject* self) {
    AgingMemoObject& memo = AgingMemoFields::of(self);
    if (!is_table(memo.ttl_cache))
        velquor::raise_error(PyExc_RuntimeError, "This AgingMemo has not been initialised: its constructor has not run.");
    return memo;
}

int init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded(
        [&] {
            auto [maxsize, ttl, lock, start_index] =
                velquor::parse_arguments(args, kwargs, "O|O$OO:AgingMemo", {"maxsize", "ttl", "lock", "start_index"});
            const int capacity = static_cast<int>(integer_argument(maxsize, "maxsize", INT32_MIN, INT32_MAX));
            const double seconds = ttl != nullptr ? seconds_argument(ttl, "ttl") : default_ttl;
            const int first_keyed =
                start_index != nullptr ? static_cast<int>(integer_argument(start_index, "start_index", INT16_MIN, INT16_MAX)) : 0;
            AgingMemoObject& memo = AgingMemoFields::of(self);
            velquor::set_field(memo.ttl_cache, new_table(capacity, seconds));
            velquor::set_field(memo.lock, py::reinterpret_borrow<py::object>(lock != nullptr ? lock : default_lock.ptr()));
            memo.start_index = first_keyed;
            return 0;
        },
        -1);
}

// Each call makes a new cached function over the memo's one table, key rule and lock.
PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        auto [func] = velquor::parse_arguments(args, kwargs, "O:__call__", {"func"});
        AgingMemoObject& memo = initialised(self);
        auto* type = reinterpret_cast<PyTypeObject*>(cached_function_type.ptr());
        py::object cached = velquor::owned(type->tp_alloc(type, 0));
        CachedFunctionObject& fields = CachedFunctionFields::of(cached.ptr());
        fields.vectorcall = _call;
        fields.func = Py_NewRef(func);
        fields.table = Py_NewRef(memo.ttl_cache);
        fields.lock = Py_NewRef(memo.lock);
        fields.start_index = memo.start_index;
        update_wrapper(cached, py::handle(func));
        return cached.release().ptr();
    });
}

PyObject* clear(PyObject* self, PyObject*) {
    return guarded([self] {
        AgingMemoObject& memo = initialised(self);
        py::object table = velquor::field_value(memo.ttl_cache);
        py::object lock = velquor::field_value(memo.lock);
        Released released;
        locked_access(lock.ptr(), [&](Comparisons) {
            table_of(table).clear(released);
            return Outcome{};
        });
        return Py_NewRef(Py_None);
    });
}

PyMethodDef aging_memo_methods[] = {
    {"clear", clear, METH_NOARGS, "clear($self, /)\n--\n\nEmpties the cache, under its lock."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot aging_memo_slots[] = {
    {Py_tp_doc, const_cast<char*>(
        "AgingMemo(maxsize, ttl=APIConfig.CACHE_TTL, *, lock=<one lock shared by default>, start_index=0)\n\n"
        "A decorator that keeps its functions' results for `ttl` seconds, at most `maxsize` of them, keyed on the "
        "arguments from `start_index` on.")},
    {Py_tp_new, velquor::slot(AgingMemoFields::new_object<allocate_only>)},
    {Py_tp_init, velquor::slot(init)},
    {Py_tp_call, velquor::slot(call)},
    {Py_tp_methods, aging_memo_methods},
    {0, nullptr},
};

PyType_Spec aging_memo_spec = {
    "velquor.velquor.back_end.forecast_book._cache.aging_memo.AgingMemo",
    sizeof(AgingMemoObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    aging_memo_slots,
};

void define_aging_memo(py::module_ m) { velquor::refuse_pickling(velquor::add_type<AgingMemoFields>(m, aging_memo_spec)); }

// ---- Module ------------------------------------------------------------------------------------

void find_plain_lock_types() {
    const py::handle makers[] = {allocate_lock, rlock_maker};
    for (std::size_t i = 0; i < std::size(makers); ++i) {
        py::object type = py::type::of(makers[i]());
        plain_locks[i].type = reinterpret_cast<PyTypeObject*>(velquor::keep(type).ptr());
        plain_locks[i].acquire = velquor::keep(type.attr("acquire"_name)).ptr();
        plain_locks[i].release = velquor::keep(type.attr("release"_name)).ptr();
    }
}

void read_defaults() {
    default_ttl = seconds_argument(api_config.attr("CACHE_TTL"_name).ptr(), "CACHE_TTL");
    default_lock = velquor::keep(lock_maker());
    keyword_marker = velquor::keep(velquor::type_handle(PyBaseObject_Type)());
    enter_name = velquor::keep(velquor::owned(PyUnicode_InternFromString("__enter__")));
    exit_name = velquor::keep(velquor::owned(PyUnicode_InternFromString("__exit__")));
}
}  // namespace

PYBIND11_MODULE(VELQUOR_MODULE_NAME, m) {
    velquor::bind_imports(m, imports);
    m.doc() = "The request cache: results kept for a while, the least recently used dropped first.";
    read_defaults();
    find_plain_lock_types();
    define_table(m);
    define_cached_function(m);
    define_aging_memo(m);
}
