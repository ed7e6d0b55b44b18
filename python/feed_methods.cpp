// GraphDb methods of the change feed: position, set_change_retention, oldest_position,
// changes, changes_arrow, follow, wait_for_commit and on_commit, and the delivery of commits to on_commit's callbacks after
// each write call.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "convert.h"
#include "graph_db_object.h"
#include "py_errors.h"
#include "py_ref.h"

namespace tervane::py {

namespace {

// False when `value` is empty, meaning its conversion already failed and left an exception set, or
// when the insert fails. The dict takes its own reference, and `value` drops ours on return.
bool set_item(PyObject* dict, const char* name, PyRef value) {
    return value && PyDict_SetItemString(dict, name, value.get()) == 0;
}

bool set_text(PyObject* dict, const char* name, const std::string& text) {
    return set_item(dict, name, str_to_py(text));
}

// An absent value becomes None, so a prop_set's `old` or a prop_removed's `new` reads None.
PyRef optional_value(const std::optional<Value>& value) {
    if (!value) return PyRef::borrow(Py_None);
    return value_to_py(*value);
}

// Builds the dict of one change with the keys its kind needs, chaining each insert through `ok` so
// the first failure stops further conversions. On failure it returns an empty PyRef with the
// exception set, and the partly built dict is released.
PyRef change_to_py(const Change& c) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return dict;
    PyObject* d = dict.get();
    const auto text = [&](const char* name, const std::string& s) { return set_text(d, name, s); };
    bool ok = set_item(d, "position", PyRef::steal(PyLong_FromUnsignedLongLong(c.position))) &&
              set_item(d, "kind", str_to_py(change_kind_name(c.kind)));
    switch (c.kind) {
        case ChangeKind::NodeInserted:
        case ChangeKind::NodeDeleted: {
            // Created before the check so that a failed allocation is caught by `props` in the
            // chain below.
            PyRef props = PyRef::steal(PyDict_New());
            ok = ok && props && text("key", c.key) && text("label", c.label);
            // Once `ok` is false the short-circuit skips every conversion, and the loop only runs
            // to its end.
            for (const auto& [name, value] : c.props) {
                ok = ok && set_item(props.get(), name.c_str(), value_to_py(value));
            }
            ok = ok && set_item(d, "props", std::move(props));
            break;
        }
        case ChangeKind::NodeRenamed:
            ok = ok && text("old_key", c.old_key) && text("key", c.key) && text("label", c.label);
            break;
        case ChangeKind::PropSet:
        case ChangeKind::PropRemoved:
            ok = ok && text("key", c.key) && text("label", c.label) && text("field", c.field) &&
                 set_item(d, "old", optional_value(c.old_value)) &&
                 set_item(d, "new", optional_value(c.new_value));
            break;
        case ChangeKind::EdgeInserted:
        case ChangeKind::EdgeDeleted:
            ok = ok && text("edge_type", c.edge_type) && text("src", c.src) && text("dst", c.dst);
            break;
        case ChangeKind::DerivedAdded:
        case ChangeKind::DerivedRetracted:
            // The weight is None when the change carries none, as for a retraction.
            ok = ok && text("edge_type", c.edge_type) && text("src", c.src) &&
                 text("dst", c.dst) && text("rule", c.rule) &&
                 set_item(d, "weight",
                          c.weight ? PyRef::steal(PyFloat_FromDouble(*c.weight))
                                   : PyRef::borrow(Py_None));
            break;
        case ChangeKind::RuleCreated:
        case ChangeKind::RuleDeleted:
        case ChangeKind::RuleRebuilt:
        case ChangeKind::ViewCreated:
        case ChangeKind::ViewDeleted: ok = ok && text("name", c.name); break;
        case ChangeKind::FulltextEnabled:
        case ChangeKind::FulltextDisabled:
            ok = ok && text("label", c.label) && text("field", c.field);
            break;
    }
    if (!ok) return PyRef();
    return dict;
}

// Returns a new list reference, or nullptr with the exception set; on failure the list built so
// far is released through its PyRef.
PyObject* changes_to_py(const std::vector<Change>& changes) {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const Change& c : changes) {
        PyRef item = change_to_py(c);
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

// A position: an int from 0.
std::optional<std::uint64_t> position_arg(PyObject* obj, const char* method, const char* name) {
    // bool is a subclass of int, so it is refused explicitly; otherwise True would pass as
    // position 1.
    if (!check_arg(obj, PyLong_Check(obj) != 0 && PyBool_Check(obj) == 0, method, name, "int")) {
        return std::nullopt;
    }
    // A negative int or one past 2**64-1 makes this return -1 with OverflowError set. That error
    // is replaced by a ValueError such as "changes: since must be an int from 0".
    const unsigned long long n = PyLong_AsUnsignedLongLong(obj);
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s: %s must be an int from 0", method, name);
        return std::nullopt;
    }
    return n;
}

// None, or a list (or other iterable) of str.
std::optional<std::vector<std::string>> names_arg(PyObject* obj, const char* name) {
    std::vector<std::string> out;
    // nullptr is an omitted keyword, which parse_args leaves untouched; it gives the same empty
    // list as None.
    if (obj == nullptr || obj == Py_None) return out;
    // A str is itself an iterable of str, so without this check "abc" would be read as the three
    // names 'a', 'b' and 'c'.
    if (PyUnicode_Check(obj) != 0) {
        PyErr_Format(PyExc_TypeError, "changes: %s must be a list of str, not a str", name);
        return std::nullopt;
    }
    // A list or tuple is used as it is; any other iterable is copied into a list, and a
    // non-iterable raises TypeError with this message.
    PyRef seq = PyRef::steal(PySequence_Fast(obj, "changes: expected a list of str"));
    if (!seq) return std::nullopt;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        auto text = text_arg(PySequence_Fast_GET_ITEM(seq.get(), i), "changes", name);
        if (!text) return std::nullopt;
        out.emplace_back(*text);
    }
    return out;
}

struct ChangesCall {
    std::uint64_t since = 0;
    ChangeFilter filter;
};

// Shared by `changes` and `changes_arrow`; only the name after the colon in `format` differs, so
// argument errors name the method that was called.
std::optional<ChangesCall> changes_args(PyObject* args, PyObject* kwargs, const char* format) {
    static const char* const names[] = {"since", "kinds", "labels", "edge_types", "limit",
                                        nullptr};
    PyObject* since_arg = nullptr;
    PyObject* kinds_arg = nullptr;
    PyObject* labels_arg = nullptr;
    PyObject* types_arg = nullptr;
    PyObject* limit_arg = nullptr;
    if (!parse_args(args, kwargs, format, names, &since_arg, &kinds_arg, &labels_arg, &types_arg,
                    &limit_arg)) {
        return std::nullopt;
    }
    ChangesCall call;
    auto since = position_arg(since_arg, "changes", "since");
    if (!since) return std::nullopt;
    call.since = *since;
    auto kinds = names_arg(kinds_arg, "kinds");
    if (!kinds) return std::nullopt;
    // Names are mapped one by one, and duplicates are kept as given.
    for (const std::string& name : *kinds) {
        const std::optional<ChangeKind> kind = change_kind_from_name(name);
        if (!kind) {
            PyErr_Format(PyExc_ValueError, "changes: unknown change kind '%s'", name.c_str());
            return std::nullopt;
        }
        call.filter.kinds.push_back(*kind);
    }
    auto labels = names_arg(labels_arg, "labels");
    // `edge_types` is parsed only after `labels` succeeded, so a second error cannot replace the
    // exception the first one set.
    auto types = labels ? names_arg(types_arg, "edge_types") : std::nullopt;
    if (!labels || !types) return std::nullopt;
    call.filter.labels = std::move(*labels);
    call.filter.edge_types = std::move(*types);
    // `limit` stays unset when omitted or None; 0 is accepted, since position_arg allows it.
    if (limit_arg != nullptr && limit_arg != Py_None) {
        auto limit = position_arg(limit_arg, "changes", "limit");
        if (!limit) return std::nullopt;
        call.filter.limit = static_cast<std::size_t>(*limit);
    }
    return call;
}

// The Outcome holds either the changes or an error, which callers turn into a Python exception
// through raise_call_error.
Outcome<std::vector<Change>> read_changes(PyObject* self, const ChangesCall& call) {
    return guarded(self).run([&](GraphDb& db) { return db.changes(call.since, call.filter); });
}

Outcome<std::uint64_t> current_position(PyObject* self) {
    return guarded(self).run([](GraphDb& db) { return db.position(); });
}

// Calls every callback with each commit's changes; a callback's exception is reported as
// unraisable and the others still run.
void call_back(PyObject* callbacks, PyObject* commit) {
    // The size is read on each pass, so a callback registered by another callback during delivery
    // also runs for this commit.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(callbacks); ++i) {
        PyObject* fn = PyList_GET_ITEM(callbacks, i);
        PyRef out = PyRef::steal(PyObject_CallOneArg(fn, commit));
        // The exception is reported against the callback and cleared, so the next callback starts
        // with no exception pending.
        if (!out) PyErr_WriteUnraisable(fn);
    }
}

}  // namespace

PyObject* db_position(PyObject* self, PyObject*) {
    auto position = current_position(self);
    if (!position) return raise_call_error(position.error());
    return PyLong_FromUnsignedLongLong(*position);
}

PyObject* db_set_change_retention(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"nbytes", nullptr};
    PyObject* arg = nullptr;
    if (!parse_args(args, kwargs, "O:set_change_retention", names, &arg)) return nullptr;
    auto nbytes = position_arg(arg, "set_change_retention", "nbytes");
    if (!nbytes) return nullptr;
    // set_change_retention itself cannot fail here; an error can come only from guarded(self), and
    // it becomes a Python exception below.
    auto done = guarded(self).run_alone([&](GraphDb& db) -> Status {
        db.set_change_retention(*nbytes);
        return {};
    });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

PyObject* db_oldest_position(PyObject* self, PyObject*) {
    auto oldest = guarded(self).run([](GraphDb& db) { return db.oldest_position(); });
    if (!oldest) return raise_call_error(oldest.error());
    return PyLong_FromUnsignedLongLong(*oldest);
}

PyObject* db_changes(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto call = changes_args(args, kwargs, "O|$OOOO:changes");
    if (!call) return nullptr;
    auto changes = read_changes(self, *call);
    if (!changes) return raise_call_error(changes.error());
    return changes_to_py(*changes);
}

PyObject* db_changes_arrow(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto call = changes_args(args, kwargs, "O|$OOOO:changes_arrow");
    if (!call) return nullptr;
    // Imported before anything is read, so when the module cannot be loaded the call fails without
    // reading changes.
    PyRef module = PyRef::steal(PyImport_ImportModule("tervane.feed"));
    if (!module) return nullptr;
    auto changes = read_changes(self, *call);
    if (!changes) return raise_call_error(changes.error());
    PyRef list = PyRef::steal(changes_to_py(*changes));
    if (!list) return nullptr;
    return PyObject_CallMethod(module.get(), "to_arrow", "O", list.get());
}

PyObject* db_follow(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyRef module = PyRef::steal(PyImport_ImportModule("tervane.feed"));
    if (!module) return nullptr;
    PyRef follow = PyRef::steal(PyObject_GetAttrString(module.get(), "follow"));
    if (!follow) return nullptr;
    // follow(db, *args, **kwargs)
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    // One slot more than the call's arguments, for the handle at position 0.
    PyRef full = PyRef::steal(PyTuple_New(n + 1));
    if (!full) return nullptr;
    // PyTuple_SET_ITEM steals a reference, so the handle and each argument are increfed before
    // they are stored.
    Py_INCREF(self);
    PyTuple_SET_ITEM(full.get(), 0, self);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(args, i);
        Py_INCREF(item);
        PyTuple_SET_ITEM(full.get(), i + 1, item);
    }
    // `kwargs` may be NULL when no keywords were given, which PyObject_Call accepts.
    return PyObject_Call(follow.get(), full.get(), kwargs);
}

PyObject* db_wait_for_commit(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"after", "timeout", nullptr};
    PyObject* after_arg = nullptr;
    PyObject* timeout_arg = Py_None;
    if (!parse_args(args, kwargs, "O|O:wait_for_commit", names, &after_arg, &timeout_arg)) {
        return nullptr;
    }
    auto after = position_arg(after_arg, "wait_for_commit", "after");
    if (!after) return nullptr;
    std::optional<double> timeout;
    if (timeout_arg != Py_None) {
        // Accepts an int as well as a float, or any object with `__float__`; the -1.0 check below
        // tells a failure from a real -1.
        timeout = PyFloat_AsDouble(timeout_arg);
        if (*timeout == -1.0 && PyErr_Occurred() != nullptr) return nullptr;
        // Past a few years (infinity included) is as good as no timeout, and beyond what the
        // clock's durations hold.
        if (*timeout > 1e8) timeout.reset();
    }
    using Clock = std::chrono::steady_clock;
    // A negative timeout is clamped to 0, giving a deadline of now. Example: timeout -3 → max(0.0,
    // -3) = 0 → one position check, then False unless `after` is already passed.
    const auto deadline =
        timeout ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(std::max(0.0, *timeout)))
                : Clock::time_point::max();
    // Polled: a position costs two stat calls on a reader and nothing on a writer, and a
    // commit takes an fsync, so a millisecond's wait is well below what a commit costs.
    for (;;) {
        // The position is checked before the deadline, so a commit that has already landed gives
        // True even when the deadline has passed.
        auto position = current_position(self);
        if (!position) return raise_call_error(position.error());
        if (*position > *after) Py_RETURN_TRUE;
        if (Clock::now() >= deadline) Py_RETURN_FALSE;
        {
            // The interpreter lock is released only for the sleep, so other Python threads,
            // including one that commits, run meanwhile.
            const GilReleased released;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Lets Ctrl-C end the wait with KeyboardInterrupt instead of looping until the deadline.
        if (PyErr_CheckSignals() != 0) return nullptr;
    }
}

PyObject* db_on_commit(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"callback", nullptr};
    PyObject* fn = nullptr;
    if (!parse_args(args, kwargs, "O:on_commit", names, &fn)) return nullptr;
    if (PyCallable_Check(fn) == 0) {
        PyErr_Format(PyExc_TypeError, "on_commit: callback must be callable, not %s",
                     type_name(fn));
        return nullptr;
    }
    auto* obj = reinterpret_cast<GraphDbObject*>(self);
    // The first registration starts delivery at the current position, so commits made before any
    // callback existed are never delivered.
    if (obj->commit_callbacks == nullptr) {
        auto position = current_position(self);
        if (!position) return raise_call_error(position.error());
        obj->delivered = *position;
        obj->commit_callbacks = PyList_New(0);
        if (obj->commit_callbacks == nullptr) return nullptr;
    }
    // The list takes its own reference to `fn`; the incref below is for the returned value.
    if (PyList_Append(obj->commit_callbacks, fn) != 0) return nullptr;
    Py_INCREF(fn);
    return fn;
}

// Delivers every commit of the handle past `delivered`, one callback call per commit, and advances
// `delivered`. It does nothing until on_commit has registered a callback.
void deliver_commits(PyObject* self) {
    auto* obj = reinterpret_cast<GraphDbObject*>(self);
    if (obj->commit_callbacks == nullptr || PyList_GET_SIZE(obj->commit_callbacks) == 0) return;
    // The write call's own exception, if any, is kept for its caller.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    // The pending exception is taken aside so the reads and callbacks below run with none set; it
    // is put back unchanged at the end.
    PyErr_Fetch(&type, &value, &trace);
    auto now = current_position(self);
    // Taken and moved on while the interpreter lock is held, so each commit is delivered
    // once, by whichever write call of the handle sees it first.
    if (now && *now > obj->delivered) {
        ChangesCall call;
        call.since = obj->delivered;
        // Advanced before any callback runs, so a callback that writes through this handle, and so
        // reaches this function again, delivers only the newer commits.
        obj->delivered = *now;
        // Holds a reference of its own, so the list stays valid for the whole delivery even if a
        // callback leads the handle to let go of its callbacks.
        PyRef callbacks = PyRef::borrow(obj->commit_callbacks);
        auto changes = read_changes(self, call);
        if (changes) {
            std::size_t i = 0;
            // Changes past `now` are left for a later call, since `delivered` already stops at
            // `now`. Example: delivered 10, now 12, changes at 11, 11, 12, 13 → commit 11 with two
            // changes, then commit 12, while 13 waits.
            while (i < changes->size() && (*changes)[i].position <= *now) {
                const std::uint64_t position = (*changes)[i].position;
                std::vector<Change> commit;
                // Groups the run of changes that share one position, which is one commit.
                for (; i < changes->size() && (*changes)[i].position == position; ++i) {
                    commit.push_back(std::move((*changes)[i]));
                }
                PyRef list = PyRef::steal(changes_to_py(commit));
                if (!list) {
                    // When a commit cannot be converted, the error is reported as unraisable and
                    // the remaining commits up to `now` are not delivered.
                    PyErr_WriteUnraisable(self);
                    break;
                }
                call_back(callbacks.get(), list.get());
            }
        }
    }
    PyErr_Restore(type, value, trace);
}

}  // namespace tervane::py
