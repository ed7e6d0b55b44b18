/*
 * Provides the GraphDb methods that move data through Arrow: query_arrow, load_nodes, load_edges,
 * export_parquet and import_parquet. Outgoing data is packed into an Arrow C stream owned by a
 * capsule and passed to functions of tervane._native._columnar, which build pyarrow objects or
 * write files. Incoming data is a C stream taken out of the source's __arrow_c_stream__ capsule. A
 * Loader reads it batch by batch, turns each row into a node or edge insert in a BatchBuilder,
 * commits every batch_size rows through the guarded handle, and calls the progress callback after
 * each commit. Errors raise Python exceptions naming the method, the row and the rows already
 * committed.
 */
#include "arrow_methods.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args.h"
#include "convert.h"
#include "core-api/arrow_abi.h"
#include "core-api/arrow_from_values.h"
#include "core-api/arrow_to_values.h"
#include "core-api/graph_export.h"
#include "graph_db_object.h"
#include "params.h"
#include "py_errors.h"
#include "py_ref.h"

namespace tervane::py {

namespace {

// The capsule name the PyCapsule protocol gives a C stream.
constexpr const char kStreamCapsule[] = "arrow_array_stream";

// Imports on every call; PyImport_ImportModule returns the sys.modules entry once the module is
// loaded, and steal adopts the new reference.
PyRef columnar_module() {
    return PyRef::steal(PyImport_ImportModule("tervane._native._columnar"));
}

// Calls tervane._native._columnar.<name>(args…); empty, with the exception set, on failure.
template <typename... Args>
PyRef call_columnar(const char* name, Args... args) {
    PyRef module = columnar_module();
    if (!module) return {};
    PyRef fn = PyRef::steal(PyObject_GetAttrString(module.get(), name));
    if (!fn) return {};
    // The arguments must be PyObject*; the trailing nullptr ends PyObject_CallFunctionObjArgs's
    // argument list.
    return PyRef::steal(PyObject_CallFunctionObjArgs(fn.get(), args..., nullptr));
}

// ImportError naming the package to install when pyarrow is missing.
bool require_pyarrow() { return static_cast<bool>(call_columnar("require_pyarrow")); }

// Runs when the capsule is freed. A consumer that moved the stream out has set its release to
// null, so only the heap struct is deleted. A wrong capsule name makes GetPointer fail, and its
// error is cleared because a destructor cannot raise.
void capsule_release_stream(PyObject* capsule) {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
    if (stream == nullptr) {
        PyErr_Clear();
        return;
    }
    if (stream->release != nullptr) stream->release(stream);
    delete stream;
}

// A capsule owning a stream of `batches`; a consumer moves the stream out of it.
PyRef stream_capsule(arrow::ArrowType schema, std::vector<arrow::OwnedArray> batches) {
    // The stream lives on the heap so that it outlives this call; the capsule owns it from here
    // on.
    auto* stream = new ArrowArrayStream{};
    arrow::export_stream(std::move(schema), std::move(batches), stream);
    PyObject* capsule = PyCapsule_New(stream, kStreamCapsule, capsule_release_stream);
    // When no capsule was made, no destructor will run, so the stream is released and freed here;
    // the empty PyRef leaves the exception set.
    if (capsule == nullptr) {
        stream->release(stream);
        delete stream;
    }
    return PyRef::steal(capsule);
}

// A pyarrow.Table read from a stream of `batches`.
PyObject* table_of(arrow::ArrowType schema, std::vector<arrow::OwnedArray> batches) {
    PyRef capsule = stream_capsule(std::move(schema), std::move(batches));
    if (!capsule) return nullptr;
    // release() hands the new reference to the caller.
    return call_columnar("table_from_stream", capsule.get()).release();
}

// RAII owners of structs received from a producer.
struct OwnedStream {
    ArrowArrayStream stream{};
    OwnedStream() = default;
    OwnedStream(const OwnedStream&) = delete;
    OwnedStream& operator=(const OwnedStream&) = delete;
    ~OwnedStream() {
        if (stream.release != nullptr) stream.release(&stream);
    }
};
struct OwnedSchema {
    ArrowSchema schema{};
    OwnedSchema() = default;
    OwnedSchema(const OwnedSchema&) = delete;
    OwnedSchema& operator=(const OwnedSchema&) = delete;
    ~OwnedSchema() {
        if (schema.release != nullptr) schema.release(&schema);
    }
};
struct OwnedArrayIn {
    ArrowArray array{};
    OwnedArrayIn() = default;
    OwnedArrayIn(const OwnedArrayIn&) = delete;
    OwnedArrayIn& operator=(const OwnedArrayIn&) = delete;
    ~OwnedArrayIn() {
        if (array.release != nullptr) array.release(&array);
    }
};

// Takes the C stream out of `obj.__arrow_c_stream__()`.
bool take_stream(PyObject* obj, OwnedStream& out) {
    // Any object exporting the Arrow PyCapsule stream protocol works here, not only pyarrow
    // tables.
    PyRef capsule = PyRef::steal(PyObject_CallMethod(obj, "__arrow_c_stream__", nullptr));
    if (!capsule) return false;
    auto* stream =
        static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), kStreamCapsule));
    // GetPointer fails with an exception set when the capsule has another name.
    if (stream == nullptr) return false;
    if (stream->release == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the source's Arrow stream was already consumed");
        return false;
    }
    // The struct is copied and the source's release is nulled, which moves ownership into `out`;
    // under the C stream interface the producer's capsule then finds a released stream.
    out.stream = *stream;
    stream->release = nullptr;
    return true;
}

// get_last_error may return null, in which case the numeric code is reported instead.
std::string stream_error(ArrowArrayStream& stream, int code) {
    const char* text = stream.get_last_error(&stream);
    return text != nullptr ? std::string(text) : "error code " + std::to_string(code);
}

enum class LoadKind : std::uint8_t { Nodes, Edges };

// One load's arguments. `method` names the call in every message. key_columns holds ["key"] for
// nodes or ["src", "dst"] for edges; `progress` is a borrowed reference, Py_None when absent.
struct LoadArgs {
    LoadKind kind;
    const char* method;
    PyObject* source = nullptr;
    std::string_view target;  // label or edge type
    std::vector<std::string> key_columns;  // key, or src and dst
    Py_ssize_t batch_size = 0;
    PyObject* progress = Py_None;
};

std::optional<LoadArgs> parse_load_args(LoadKind kind, PyObject* args, PyObject* kwargs) {
    LoadArgs parsed{kind, kind == LoadKind::Nodes ? "load_nodes" : "load_edges", nullptr, {}, {},
                    0, Py_None};
    PyObject* target_arg = nullptr;
    PyObject* batch_size_arg = nullptr;
    PyObject* column_args[2] = {};
    if (kind == LoadKind::Nodes) {
        static const char* const names[] = {"source", "label", "key", "batch_size", "progress",
                                            nullptr};
        parsed.batch_size = 10'000;
        // Only `source` is positional and required; every other argument is keyword-only and
        // parsed as a raw object, so the checks below can give their own messages.
        if (!parse_args(args, kwargs, "O|$OOOO:load_nodes", names, &parsed.source, &target_arg,
                        &column_args[0], &batch_size_arg, &parsed.progress)) {
            return std::nullopt;
        }
    } else {
        static const char* const names[] = {"source",     "edge_type", "src", "dst",
                                            "batch_size", "progress",  nullptr};
        parsed.batch_size = 50'000;
        if (!parse_args(args, kwargs, "O|$OOOOO:load_edges", names, &parsed.source, &target_arg,
                        &column_args[0], &column_args[1], &batch_size_arg, &parsed.progress)) {
            return std::nullopt;
        }
    }
    const char* target_name = kind == LoadKind::Nodes ? "label" : "edge_type";
    std::vector<const char*> column_names =
        kind == LoadKind::Nodes ? std::vector<const char*>{"key"}
                                : std::vector<const char*>{"src", "dst"};
    // The target is optional to the parser but required here, so that the error names the missing
    // keyword.
    if (target_arg == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() missing required keyword argument '%s'",
                     parsed.method, target_name);
        return std::nullopt;
    }
    auto target = text_arg(target_arg, parsed.method, target_name);
    if (!target) return std::nullopt;
    parsed.target = *target;
    // The column names are required in order, so key_columns holds the key, or src then dst, in
    // the slots the Loader indexes.
    for (std::size_t column_idx = 0; column_idx < column_names.size(); ++column_idx) {
        if (column_args[column_idx] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required keyword argument '%s'",
                         parsed.method, column_names[column_idx]);
            return std::nullopt;
        }
        auto column = text_arg(column_args[column_idx], parsed.method, column_names[column_idx]);
        if (!column) return std::nullopt;
        parsed.key_columns.emplace_back(*column);
    }
    if (batch_size_arg != nullptr) {
        // bool is excluded because it is a subclass of int in Python; True would otherwise be
        // accepted as a batch size of 1.
        const bool is_int = PyLong_Check(batch_size_arg) && !PyBool_Check(batch_size_arg);
        if (!check_arg(batch_size_arg, is_int, parsed.method, "batch_size", "int")) {
            return std::nullopt;
        }
        parsed.batch_size = PyLong_AsSsize_t(batch_size_arg);
        // -1 with an exception set means the value overflowed Py_ssize_t.
        if (parsed.batch_size == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
    }
    // Zero and negative sizes are rejected here, including a plain -1 that raised no error above.
    if (parsed.batch_size <= 0) {
        PyErr_Format(PyExc_ValueError, "%s() batch_size must be positive", parsed.method);
        return std::nullopt;
    }
    // progress is checked now, so a bad callback fails before any row is read or committed.
    if (parsed.progress != Py_None && PyCallable_Check(parsed.progress) == 0) {
        PyErr_Format(PyExc_TypeError, "%s() progress must be callable or None", parsed.method);
        return std::nullopt;
    }
    return parsed;
}

// Re-raises the pending exception as the same type with `prefix` and `suffix` around its text.
void wrap_pending_error(const std::string& prefix, const std::string& suffix) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef type_ref = PyRef::steal(type);
    PyRef value_ref = PyRef::steal(value);
    PyRef traceback_ref = PyRef::steal(traceback);
    PyRef text = PyRef::steal(value != nullptr ? PyObject_Str(value) : nullptr);
    if (!text) return;
    // %U inserts a unicode object; with no original type, the wrapped error becomes a
    // RuntimeError.
    PyErr_Format(type != nullptr ? type : PyExc_RuntimeError, "%s%U%s", prefix.c_str(),
                 text.get(), suffix.c_str());
}

// One bulk load: reads the stream batch by batch, converts rows to batch operations and
// commits every batch_size rows.
class Loader {
public:
    // `self` and `total` are borrowed; load keeps the open_source result alive for as long as run
    // executes.
    Loader(PyObject* self, LoadArgs args, PyObject* total)
        : self_(self), args_(std::move(args)), total_(total) {}

    PyObject* run(ArrowArrayStream& stream) {
        OwnedSchema schema;
        // A nonzero code from the producer means failure, and its text comes from get_last_error.
        if (int code = stream.get_schema(&stream, &schema.schema); code != 0) {
            return fail_plain(PyExc_RuntimeError, "reading the source's schema failed: " +
                                                      stream_error(stream, code));
        }
        if (!find_columns(schema.schema)) return nullptr;
        while (true) {
            OwnedArrayIn array;
            if (int code = stream.get_next(&stream, &array.array); code != 0) {
                return fail_plain(PyExc_RuntimeError,
                                  "reading the source failed after row " +
                                      std::to_string(rows_read_) + ": " +
                                      stream_error(stream, code) + committed_note());
            }
            // Under the C stream interface, an array returned with a null release marks the end of
            // the stream.
            if (array.array.release == nullptr) break;
            if (!load_batch(schema.schema, array.array)) return nullptr;
        }
        // Commits the tail of fewer than batch_size rows; a source with no rows commits nothing.
        if (pending_rows_ > 0 && !commit()) return nullptr;
        PyRef rows = PyRef::steal(PyLong_FromUnsignedLongLong(committed_rows_));
        PyRef inserted = PyRef::steal(PyLong_FromUnsignedLongLong(inserted_));
        if (!rows || !inserted) return nullptr;
        // `inserted` adds up the node or edge counts each commit reports, so it can differ from
        // `rows`.
        return Py_BuildValue("{sOsO}", "rows", rows.get(), "inserted", inserted.get());
    }

private:
    std::string committed_note() const {
        return "; " + std::to_string(committed_rows_) + " rows were committed before it";
    }

    PyObject* fail_plain(PyObject* type, const std::string& message) {
        PyErr_Format(type, "%s: %s", args_.method, message.c_str());
        return nullptr;
    }

    // Returns false so a call site can return it directly; the note tells how many rows already
    // committed before the failure.
    bool fail_row(std::int64_t row, const std::string& message) {
        PyErr_Format(PyExc_ValueError, "%s: row %lld: %s%s", args_.method,
                     static_cast<long long>(row), message.c_str(), committed_note().c_str());
        return false;
    }

    // "+s" is the Arrow format string for a struct, the layout a record-batch stream uses for its
    // schema.
    bool find_columns(const ArrowSchema& schema) {
        if (std::string_view(schema.format == nullptr ? "" : schema.format) != "+s") {
            fail_plain(PyExc_TypeError, "the source's stream does not hold record batches");
            return false;
        }
        key_idx_.assign(args_.key_columns.size(), -1);
        std::vector<std::string> extra;
        for (std::int64_t child_idx = 0; child_idx < schema.n_children; ++child_idx) {
            const char* raw = schema.children[child_idx]->name;
            const std::string_view name = raw == nullptr ? "" : raw;
            bool is_key = false;
            for (std::size_t key_idx = 0; key_idx < args_.key_columns.size(); ++key_idx) {
                // A column fills a key slot only while that slot is empty, so with src="id" and
                // dst="id" one column fills both slots, and a second column named "id" becomes a
                // property column.
                if (args_.key_columns[key_idx] == name && key_idx_[key_idx] < 0) {
                    key_idx_[key_idx] = child_idx;
                    is_key = true;
                }
            }
            if (!is_key) {
                prop_idx_.push_back(child_idx);
                extra.emplace_back(name);
                // A column may carry the name of the property it holds (an export's
                // "property:id").
                const ArrowSchema& child = *schema.children[child_idx];
                // Metadata under kPropertyNameKey overrides the column name as the property name;
                // prop_idx_ and prop_names_ stay parallel.
                prop_names_.push_back(
                    arrow::metadata_value(child.metadata, arrow::kPropertyNameKey)
                        .value_or(std::string(name)));
            }
        }
        for (std::size_t key_idx = 0; key_idx < args_.key_columns.size(); ++key_idx) {
            if (key_idx_[key_idx] < 0) {
                fail_plain(PyExc_ValueError,
                           "the source has no column '" + args_.key_columns[key_idx] + "'");
                return false;
            }
        }
        // Edges accept only endpoint columns; a source with extra columns w and since is refused,
        // and the message lists 'w', 'since'.
        if (args_.kind == LoadKind::Edges && !extra.empty()) {
            std::string names;
            for (const std::string& name : extra) {
                names += (names.empty() ? "'" : ", '") + name + "'";
            }
            fail_plain(PyExc_ValueError,
                       "edges carry no properties; select only the endpoint columns (extra: " +
                           names + ")");
            return false;
        }
        return true;
    }

    // Readers are built for each batch because each array brings its own buffers; the schema was
    // checked once in find_columns.
    bool load_batch(const ArrowSchema& schema, const ArrowArray& array) {
        if (array.n_children != schema.n_children) {
            return fail_row(rows_read_, "a batch does not match the source's schema");
        }
        std::vector<arrow::ColumnReader> keys;
        for (const std::int64_t column_idx : key_idx_) {
            auto reader = arrow::ColumnReader::make(*schema.children[column_idx],
                                                    *array.children[column_idx]);
            if (!reader) return fail_row(rows_read_, reader.error());
            if (!reader->is_key_type()) {
                return fail_row(rows_read_,
                                "column '" + args_.key_columns[keys.size()] +
                                    "' must hold strings or integers");
            }
            keys.push_back(std::move(*reader));
        }
        std::vector<arrow::ColumnReader> props;
        for (const std::int64_t column_idx : prop_idx_) {
            auto reader = arrow::ColumnReader::make(*schema.children[column_idx],
                                                    *array.children[column_idx]);
            if (!reader) return fail_row(rows_read_, reader.error());
            props.push_back(std::move(*reader));
        }
        for (std::int64_t row_idx = 0; row_idx < array.length; ++row_idx) {
            // The struct array's offset shifts each row to its position in the child arrays.
            const std::int64_t at = row_idx + array.offset;
            std::array<std::string, 2> key_texts;
            for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
                auto text = keys[key_idx].read_key(at);
                if (!text) return fail_row(rows_read_, text.error());
                // read_key fails for an unreadable value and yields an empty optional for a null;
                // a null key is refused.
                if (!*text) {
                    return fail_row(rows_read_,
                                    "column '" + args_.key_columns[key_idx] + "' is null");
                }
                key_texts[key_idx] = std::move(**text);
            }
            if (args_.kind == LoadKind::Nodes) {
                NamedProps named;
                for (std::size_t prop_idx = 0; prop_idx < props.size(); ++prop_idx) {
                    auto value = props[prop_idx].read(at);
                    if (!value) return fail_row(rows_read_, value.error());
                    // A null property value is left off the node instead of being stored.
                    if (!*value) continue;
                    named.emplace_back(prop_names_[prop_idx], std::move(**value));
                }
                // key_texts[0] is the node key, or the source for an edge; key_texts[1] is the
                // edge's destination.
                batch_.insert_node(std::string(args_.target), std::move(key_texts[0]),
                                   std::move(named));
            } else {
                batch_.insert_edge(std::string(args_.target), std::move(key_texts[0]),
                                   std::move(key_texts[1]));
            }
            // rows_read_ counts rows over all batches, so before this increment it is the 0-based
            // index that fail_row reports for the current row.
            ++rows_read_;
            ++pending_rows_;
            // Commits exactly every batch_size rows: with 10000 and a 25000-row source, commits
            // happen at 10000 and 20000 here, and run commits the last 5000.
            if (pending_rows_ == static_cast<std::uint64_t>(args_.batch_size) && !commit()) {
                return false;
            }
        }
        return true;
    }

    // Sends the rows built since the last commit in one commit_logged_batch call through the
    // guarded handle.
    bool commit() {
        auto committed = guarded(self_).run_write(
            [&](GraphDb& db) { return db.commit_logged_batch(batch_.ops()); });
        if (!committed) {
            raise_call_error(committed.error());
            const std::uint64_t first = committed_rows_;
            // With 20000 rows committed and 5000 pending, the message reads "rows 20000 to 24999
            // (one commit) were refused: ..." and ends by noting that 20000 rows were committed
            // before them.
            wrap_pending_error(std::string(args_.method) + ": rows " + std::to_string(first) +
                                   " to " + std::to_string(first + pending_rows_ - 1) +
                                   " (one commit) were refused: ",
                               "; " + std::to_string(committed_rows_) +
                                   " rows were committed before them");
            return false;
        }
        inserted_ += args_.kind == LoadKind::Nodes ? committed->nodes : committed->edges;
        committed_rows_ += pending_rows_;
        pending_rows_ = 0;
        // A fresh builder means the next commit carries only the rows read after this one.
        batch_ = BatchBuilder();
        if (args_.progress != Py_None) {
            PyRef done = PyRef::steal(PyLong_FromUnsignedLongLong(committed_rows_));
            if (!done) return false;
            // progress is called as progress(committed_rows, total); an exception it raises stops
            // the load, and the rows committed so far remain.
            PyRef called = PyRef::steal(
                PyObject_CallFunctionObjArgs(args_.progress, done.get(), total_, nullptr));
            if (!called) return false;
        }
        return true;
    }

    PyObject* self_;
    LoadArgs args_;
    PyObject* total_;
    // Child index of each key column, -1 until find_columns locates it.
    std::vector<std::int64_t> key_idx_;
    std::vector<std::int64_t> prop_idx_;
    std::vector<std::string> prop_names_;
    BatchBuilder batch_;
    std::int64_t rows_read_ = 0;
    std::uint64_t pending_rows_ = 0;
    std::uint64_t committed_rows_ = 0;
    std::uint64_t inserted_ = 0;
};

PyObject* load(LoadKind kind, PyObject* self, PyObject* args, PyObject* kwargs) {
    auto parsed = parse_load_args(kind, args, kwargs);
    if (!parsed) return nullptr;
    PyRef method = PyRef::steal(PyUnicode_FromString(parsed->method));
    if (!method) return nullptr;
    // (an object exporting a C stream, total rows or None)
    PyRef opened = call_columnar("open_source", parsed->source, method.get());
    if (!opened) return nullptr;
    PyObject* source = nullptr;
    PyObject* total = nullptr;
    // open_source must return a 2-tuple; `source` and `total` are borrowed from `opened`, which
    // outlives the load.
    if (!PyArg_ParseTuple(opened.get(), "OO", &source, &total)) return nullptr;
    OwnedStream stream;
    // OwnedStream releases the stream on every return path, including a failed run.
    if (!take_stream(source, stream)) return nullptr;
    Loader loader(self, std::move(*parsed), total);
    return loader.run(stream.stream);
}

}  // namespace

PyObject* db_query_arrow(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"cypher", "params", nullptr};
    PyObject* cypher_arg = nullptr;
    PyObject* params_arg = nullptr;
    if (!parse_args(args, kwargs, "O|O:query_arrow", names, &cypher_arg, &params_arg)) {
        return nullptr;
    }
    auto cypher = text_arg(cypher_arg, "query_arrow", "cypher");
    if (!cypher) return nullptr;
    auto params = params_from_any(params_arg);
    if (!params) return nullptr;
    // Both argument checks and the pyarrow check happen before the database is read.
    if (!require_pyarrow()) return nullptr;
    auto batch = guarded(self).run([&](GraphDb& db) -> Result<arrow::Batch> {
        auto rows = db.query(*cypher, StatementParams(*params));
        if (!rows) return std::unexpected(rows.error());
        // Results whose lists or maps hold null are refused, and the error points the caller to
        // query().
        if (!rows->rows_with_nulls.empty()) {
            return std::unexpected(GraphError::query(
                "execute: a list or map holding null cannot be returned as Arrow; use query()"));
        }
        return arrow::batch_from_result(*rows);
    });
    if (!batch) return raise_call_error(batch.error());
    // The whole result goes out as a stream of one batch.
    std::vector<arrow::OwnedArray> batches;
    batches.push_back(std::move(batch->array));
    return table_of(std::move(batch->schema), std::move(batches));
}

PyObject* db_load_nodes(PyObject* self, PyObject* args, PyObject* kwargs) {
    return load(LoadKind::Nodes, self, args, kwargs);
}

PyObject* db_load_edges(PyObject* self, PyObject* args, PyObject* kwargs) {
    return load(LoadKind::Edges, self, args, kwargs);
}

PyObject* db_export_parquet(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"directory", nullptr};
    PyObject* directory = nullptr;
    if (!parse_args(args, kwargs, "O:export_parquet", names, &directory)) return nullptr;
    // The directory is checked before the database is read.
    if (!call_columnar("prepare_export", directory)) return nullptr;
    auto tables = guarded(self).run([](GraphDb& db) { return db.export_tables(); });
    if (!tables) return raise_call_error(tables.error());
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    // Each table becomes a tuple (kind, name, row count, capsule); the name goes in with its
    // length, so it needs no terminating null.
    for (ExportTable& table : *tables) {
        PyRef capsule = stream_capsule(std::move(table.schema), std::move(table.batches));
        if (!capsule) return nullptr;
        PyRef item = PyRef::steal(
            Py_BuildValue("(ss#KO)", table.kind == ExportKind::Nodes ? "nodes" : "edges",
                          table.name.data(), static_cast<Py_ssize_t>(table.name.size()),
                          static_cast<unsigned long long>(table.rows), capsule.get()));
        // PyList_Append takes its own reference, so the local tuple reference can drop once it is
        // appended.
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    // write_export receives the database object along with the directory and the table list.
    return call_columnar("write_export", self, directory, list.get()).release();
}

PyObject* db_import_parquet(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"directory", nullptr};
    PyObject* directory = nullptr;
    if (!parse_args(args, kwargs, "O:import_parquet", names, &directory)) return nullptr;
    // Import is left entirely to the Python helper, which receives the database object.
    return call_columnar("import_export", self, directory).release();
}

}  // namespace tervane::py
