// GraphDb methods that run Cypher, create rules, explain derived edges and commit batches.
// As elsewhere, every Python input is converted before the object's lock is taken, so a
// malformed argument fails the call before the store is consulted.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.h"
#include "batch_items.h"
#include "common/text_format.h"
#include "convert.h"
#include "core-api/statement_params.h"
#include "core-rules/rule_json.h"
#include "graph_db_object.h"
#include "params.h"
#include "py_errors.h"
#include "py_ref.h"
#include "result_to_py.h"

namespace tervane::py {

namespace {

// The `cypher` and `params` arguments of the three query methods; params is NULL when
// omitted.
struct QueryArgs {
    std::string_view cypher;
    // Left as nullptr when the format lets params be omitted and the caller did so.
    PyObject* params = nullptr;
};

// Callers differ only in the format. query, query_write and execute make params optional with
// "O|O", while query_with_params requires it with "OO".
std::optional<QueryArgs> parse_query_args(PyObject* args, PyObject* kwargs, const char* format,
                                          const char* method) {
    static const char* const names[] = {"cypher", "params", nullptr};
    PyObject* cypher_arg = nullptr;
    QueryArgs parsed;
    if (!parse_args(args, kwargs, format, names, &cypher_arg, &parsed.params)) {
        return std::nullopt;
    }
    auto cypher = text_arg(cypher_arg, method, "cypher");
    if (!cypher) return std::nullopt;
    parsed.cypher = *cypher;
    return parsed;
}

// Runs a read-only query under run. The rows are converted to Python only after the lambda
// returns, so no Python object is built inside the guarded call.
PyObject* run_read(PyObject* self, std::string_view cypher, const lang::ValParams& params) {
    auto rows = guarded(self).run(
        [&](GraphDb& db) { return db.query(cypher, StatementParams(params)); });
    if (!rows) return raise_call_error(rows.error());
    return rows_to_py(*rows).release();
}

// The params of query_with_params, query_write and execute: a dict or a list of (name,
// value) tuples, or None where `none_ok`.
std::optional<lang::ValParams> dict_or_list_params(PyObject* params, const char* method,
                                                   bool none_ok) {
    // With none_ok, an omitted or None params becomes an empty parameter set. query_with_params
    // passes false, and its format already makes params present.
    if (none_ok && (params == nullptr || params == Py_None)) return lang::ValParams{};
    if (!check_arg(params, PyList_Check(params) || PyDict_Check(params), method, "params",
                   none_ok ? "dict, list or None" : "dict or list")) {
        return std::nullopt;
    }
    // A dict goes through the same conversion db_query uses. A list must hold (name, value) pairs,
    // for example [("n", 1)].
    if (PyDict_Check(params)) return params_from_any(params);
    return params_from_tuple_list(params);
}

// The JSON text of any object, by the interpreter's own json.dumps.
PyRef json_dumps(PyObject* obj) {
    // The import is looked up on every call. A failed import leaves its exception set and yields
    // an empty PyRef.
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return {};
    // The "O" format passes obj as the single positional argument of dumps.
    return PyRef::steal(PyObject_CallMethod(json.get(), "dumps", "O", obj));
}

// The object json.loads makes of JSON text.
PyRef json_loads(std::string_view text) {
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return {};
    PyRef str = str_to_py(text);
    if (!str) return {};
    return PyRef::steal(PyObject_CallMethod(json.get(), "loads", "O", str.get()));
}

PyRef empty_list() { return PyRef::steal(PyList_New(0)); }

// Counts as Python ints; an empty PyRef when one cannot be made.
PyRef count_to_py(std::uint64_t n) { return PyRef::steal(PyLong_FromUnsignedLongLong(n)); }

// A value that is already empty means its conversion raised, so the function returns null with
// that exception. The partly filled dict is dropped with its PyRef, and a failed insert likewise
// propagates.
PyObject* build_dict(std::initializer_list<std::pair<const char*, PyRef>> entries) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, value] : entries) {
        if (!value || PyDict_SetItemString(dict.get(), name, value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Empty, with the exception raised, when the batch failed; then nothing was committed.
std::optional<BatchCounts> commit_batch(PyObject* self, const BatchBuilder& batch) {
    // All ops of the batch go to one commit_logged_batch call under run_write.
    auto committed =
        guarded(self).run_write([&](GraphDb& db) { return db.commit_logged_batch(batch.ops()); });
    if (!committed) {
        // The value raise_call_error returns is not needed here. The caller sees nullopt and
        // returns null with the exception already set.
        raise_call_error(committed.error());
        return std::nullopt;
    }
    return *committed;
}

}  // namespace

PyObject* db_query(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto parsed = parse_query_args(args, kwargs, "O|O:query", "query");
    if (!parsed) return nullptr;
    // query converts params only through params_from_any, with no dict-or-list type check first.
    // The omitted case reaches it as nullptr.
    auto params = params_from_any(parsed->params);
    if (!params) return nullptr;
    return run_read(self, parsed->cypher, *params);
}

PyObject* db_query_with_params(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto parsed = parse_query_args(args, kwargs, "OO:query_with_params", "query_with_params");
    if (!parsed) return nullptr;
    auto params = dict_or_list_params(parsed->params, "query_with_params", false);
    if (!params) return nullptr;
    return run_read(self, parsed->cypher, *params);
}

PyObject* db_query_write(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto parsed = parse_query_args(args, kwargs, "O|O:query_write", "query_write");
    if (!parsed) return nullptr;
    auto params = dict_or_list_params(parsed->params, "query_write", true);
    if (!params) return nullptr;
    // Writes go through run_write. A bad params type has already failed in dict_or_list_params
    // before the lock is taken.
    auto rows = guarded(self).run_write(
        [&](GraphDb& db) { return db.query_write(parsed->cypher, StatementParams(*params)); });
    if (!rows) return raise_call_error(rows.error());
    return rows_to_py(*rows).release();
}

PyObject* db_execute(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto parsed = parse_query_args(args, kwargs, "O|O:execute", "execute");
    if (!parsed) return nullptr;
    auto params = dict_or_list_params(parsed->params, "execute", true);
    if (!params) return nullptr;
    // A read needs no write access: a read-only handle runs it and refuses a write as
    // query_write does.
    auto writes = guarded(self).run(
        [&](GraphDb& db) { return db.is_write_statement(parsed->cypher); });
    if (!writes) return raise_call_error(writes.error());
    // The same lambda serves both paths; only the guarded entry differs.
    const auto run = [&](GraphDb& db) { return db.execute(parsed->cypher, StatementParams(*params)); };
    // For example, a MATCH ... RETURN classified as a read runs through run, while a statement
    // classified as a write goes through run_write.
    auto rows = *writes ? guarded(self).run_write(run) : guarded(self).run(run);
    if (!rows) return raise_call_error(rows.error());
    return rows_to_py(*rows).release();
}

namespace {

// The `rule` argument of create_rule and replace_rule as a RuleDef; the reader gives a dict
// without `max_edges` its predicate's default budget.
std::optional<RuleDef> rule_arg_def(PyObject* args, PyObject* kwargs, const char* format,
                                    const char* method) {
    // Any JSON-serializable Python object is accepted. It is turned into JSON text by json.dumps
    // and then read by parse_rule_def_json. A non-serializable value fails inside dumps with the
    // exception that json raises.
    static const char* const names[] = {"rule", nullptr};
    PyObject* rule_arg = nullptr;
    if (!parse_args(args, kwargs, format, names, &rule_arg)) return std::nullopt;
    PyRef json = json_dumps(rule_arg);
    if (!json) return std::nullopt;
    if (!PyUnicode_Check(json.get())) {
        PyErr_SetString(PyExc_TypeError, "json.dumps did not return a str");
        return std::nullopt;
    }
    auto text = str_view(json.get());
    if (!text) return std::nullopt;
    // A parse failure becomes ValueError prefixed with the method name, such as "create_rule JSON
    // does not match RuleDef: " followed by the reader's message.
    auto def = parse_rule_def_json(*text);
    if (!def) {
        PyErr_Format(PyExc_ValueError, "%s JSON does not match RuleDef: %s", method,
                     def.error().c_str());
        return std::nullopt;
    }
    return std::move(*def);
}

// A failed rule change: a missing rule in the rule engine's words (`rule "x" not found`),
// anything else as every call reports it.
PyObject* raise_rule_error(const CallError& error) {
    // The error is checked two variants deep. Only a GraphError whose data is RuleNotFound gets
    // RuntimeError; every other case falls through to raise_call_error.
    if (const auto* graph = std::get_if<GraphError>(&error)) {
        if (const auto* missing = std::get_if<err::RuleNotFound>(&graph->data)) {
            const std::string text = "rule " + tervane::quoted(missing->name) + " not found";
            PyErr_SetString(PyExc_RuntimeError, text.c_str());
            return nullptr;
        }
    }
    return raise_call_error(error);
}

// A method taking a rule name and running `op` on it as one write.
template <typename Op>
PyObject* rule_name_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                         const char* method, Op op) {
    // The names array is static, and one copy exists per instantiation of the template. Each
    // caller passes its own format and method name for error messages.
    static const char* const names[] = {"name", nullptr};
    PyObject* name_arg = nullptr;
    if (!parse_args(args, kwargs, format, names, &name_arg)) return nullptr;
    auto name = text_arg(name_arg, method, "name");
    if (!name) return nullptr;
    auto done = guarded(self).run_write([&](GraphDb& db) { return op(db, *name); });
    if (!done) return raise_rule_error(done.error());
    Py_RETURN_NONE;
}

}  // namespace

PyObject* db_create_rule(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto def = rule_arg_def(args, kwargs, "O:create_rule", "create_rule");
    if (!def) return nullptr;
    // create_rule reports failures with raise_call_error, while replace_rule, delete_rule and
    // rebuild_rule use raise_rule_error.
    auto done = guarded(self).run_write([&](GraphDb& db) { return db.create_rule(*def); });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

PyObject* db_replace_rule(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto def = rule_arg_def(args, kwargs, "O:replace_rule", "replace_rule");
    if (!def) return nullptr;
    auto done = guarded(self).run_write([&](GraphDb& db) { return db.replace_rule(*def); });
    if (!done) return raise_rule_error(done.error());
    Py_RETURN_NONE;
}

PyObject* db_delete_rule(PyObject* self, PyObject* args, PyObject* kwargs) {
    return rule_name_call(self, args, kwargs, "O:delete_rule", "delete_rule",
                          [](GraphDb& db, std::string_view name) { return db.delete_rule(name); });
}

PyObject* db_rebuild_rule(PyObject* self, PyObject* args, PyObject* kwargs) {
    return rule_name_call(self, args, kwargs, "O:rebuild_rule", "rebuild_rule",
                          [](GraphDb& db, std::string_view name) { return db.rebuild_rule(name); });
}

PyObject* db_rules(PyObject* self, PyObject*) {
    // Each rule is turned into a JSON string inside the guarded call, so no Python object is built
    // there. The strings become Python objects through json.loads only after the call returns.
    auto texts = guarded(self).run([](GraphDb& db) {
        std::vector<std::string> out;
        for (const RuleDef& rule : db.rule_defs()) out.push_back(rule_def_to_json(rule));
        return out;
    });
    if (!texts) return raise_call_error(texts.error());
    PyRef list = empty_list();
    if (!list) return nullptr;
    for (const std::string& text : *texts) {
        PyRef rule = json_loads(text);
        // A failed loads or append returns null. The list built so far is dropped with its PyRef.
        if (!rule || PyList_Append(list.get(), rule.get()) != 0) return nullptr;
    }
    return list.release();
}

PyObject* db_explain(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"a", "b", nullptr};
    PyObject* a_arg = nullptr;
    PyObject* b_arg = nullptr;
    if (!parse_args(args, kwargs, "OO:explain", names, &a_arg, &b_arg)) return nullptr;
    auto a = text_arg(a_arg, "explain", "a");
    if (!a) return nullptr;
    auto b = text_arg(b_arg, "explain", "b");
    if (!b) return nullptr;
    auto explanations = guarded(self).run([&](GraphDb& db) { return db.explain(*a, *b); });
    if (!explanations) return raise_call_error(explanations.error());
    return explanations_to_py(*explanations).release();
}

// nodes is a required list, and edges may be omitted or None. Every item is added to one batch and
// committed once, so a bad item fails the call before anything is written. row_errors,
// rules_created and skipped_fk_fields are always returned as empty lists.
PyObject* db_ingest_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"nodes", "edges", nullptr};
    PyObject* nodes = nullptr;
    PyObject* edges = Py_None;
    if (!parse_args(args, kwargs, "O|O:ingest_batch", names, &nodes, &edges)) return nullptr;
    if (!check_arg(nodes, PyList_Check(nodes), "ingest_batch", "nodes", "list")) return nullptr;
    if (!check_arg(edges, edges == Py_None || PyList_Check(edges), "ingest_batch", "edges",
                   "list or None")) {
        return nullptr;
    }
    BatchBuilder batch;
    if (!add_node_items(batch, nodes)) return nullptr;
    if (edges != Py_None && !add_edge_items(batch, edges, EdgeOpKind::Insert)) return nullptr;
    auto counts = commit_batch(self, batch);
    if (!counts) return nullptr;
    return build_dict({
        {"inserted", count_to_py(counts->nodes)},
        {"edges_inserted", count_to_py(counts->edges)},
        {"row_errors", empty_list()},
        {"rules_created", empty_list()},
        {"skipped_fk_fields", empty_list()},
    });
}

PyObject* db_batch_edges(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"inserts", "deletes", nullptr};
    PyObject* inserts = Py_None;
    PyObject* deletes = Py_None;
    if (!parse_args(args, kwargs, "|OO:batch_edges", names, &inserts, &deletes)) {
        return nullptr;
    }
    // Both arguments are checked before any item is converted. Each name is passed along so the
    // error says which argument was wrong.
    for (auto [arg, name] : {std::pair{inserts, "inserts"}, std::pair{deletes, "deletes"}}) {
        if (!check_arg(arg, arg == Py_None || PyList_Check(arg), "batch_edges", name,
                       "list or None")) {
            return nullptr;
        }
    }
    BatchBuilder batch;
    if (inserts != Py_None && !add_edge_items(batch, inserts, EdgeOpKind::Insert)) {
        return nullptr;
    }
    // The op count is taken after the inserts and before the deletes, so the difference gives the
    // deletes. For example, 3 ops after inserts and 5 after deletes gives 3 inserted and 2
    // deleted.
    const std::uint64_t inserts_given = batch.ops().size();
    if (deletes != Py_None && !add_edge_items(batch, deletes, EdgeOpKind::Delete)) {
        return nullptr;
    }
    const std::uint64_t deletes_given = batch.ops().size() - inserts_given;
    if (!commit_batch(self, batch)) return nullptr;
    // The numbers of items given, whether or not each edge was new or present.
    return build_dict({
        {"edges_inserted", count_to_py(inserts_given)},
        {"edges_deleted", count_to_py(deletes_given)},
    });
}

// All four arguments are required text. The same names array feeds the error message of each
// argument that fails conversion.
PyObject* db_insert_edge_upsert(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"edge_type", "src", "dst", "placeholder_label", nullptr};
    PyObject* objs[4] = {};
    if (!parse_args(args, kwargs, "OOOO:insert_edge_upsert", names, &objs[0], &objs[1], &objs[2],
                    &objs[3])) {
        return nullptr;
    }
    std::string_view texts[4];
    for (std::size_t arg_idx = 0; arg_idx < 4; ++arg_idx) {
        auto text = text_arg(objs[arg_idx], "insert_edge_upsert", names[arg_idx]);
        if (!text) return nullptr;
        texts[arg_idx] = *text;
    }
    BatchBuilder batch;
    // The batch holds this single upsert op, so its counts describe only this edge and any node it
    // created.
    batch.insert_edge_upsert(std::string(texts[0]), std::string(texts[1]), std::string(texts[2]),
                             std::string(texts[3]));
    auto counts = commit_batch(self, batch);
    if (!counts) return nullptr;
    // edge_inserted is True when the commit counted at least one edge. PyRef::borrow wraps the
    // shared True or False singleton.
    return build_dict({
        {"nodes_created", count_to_py(counts->nodes)},
        {"edge_inserted", PyRef::borrow(counts->edges > 0 ? Py_True : Py_False)},
    });
}

}  // namespace tervane::py
