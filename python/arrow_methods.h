// GraphDb methods that move data in and out in columnar form: query results as Arrow tables,
// bulk loads from anything that exports an Arrow C stream (or a Parquet or CSV file), and
// the Parquet export and import of a whole database. The Arrow side is reached through the
// C Data and C Stream interfaces; pyarrow, needed at run time for tables and files, is
// imported through the private submodule tervane._native._columnar, which raises
// ImportError saying what to install when it is missing.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tervane::py {

PyObject* db_query_arrow(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_load_nodes(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_load_edges(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_export_parquet(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_import_parquet(PyObject* self, PyObject* args, PyObject* kwargs);

namespace docs {

inline constexpr const char query_arrow[] =
    "query_arrow($self, cypher, params=None)\n--\n\n"
    "Run a read query like `query` and return its rows as a `pyarrow.Table`,\n"
    "built column by column without a Python object per cell. Same statement\n"
    "semantics, errors and row order as `query`; an empty result keeps its\n"
    "columns.\n"
    "\n"
    "Column types: Int -> int64, Float -> float64, Str -> string, Bool -> bool,\n"
    "lists -> list arrays (element type from all elements together), maps ->\n"
    "struct arrays (one field per key; a missing key is null), a node -> its key\n"
    "(string), an all-null column -> null. A column whose values mix kinds is a\n"
    "struct with one field per kind present (`int`, `float`, `str`, `bool`,\n"
    "`list`, `map`), exactly one of them set per row, tagged in its field\n"
    "metadata so that `load_nodes` reads it back as the original values.\n"
    "\n"
    "Needs pyarrow (`pip install tervane[arrow]`).";

inline constexpr const char load_nodes[] =
    "load_nodes($self, source, *, label, key, batch_size=10000, progress=None)\n--\n\n"
    "Bulk-load nodes of `label` from `source`: anything that exports an Arrow\n"
    "C stream (a pyarrow Table or RecordBatchReader, a polars or pandas\n"
    "DataFrame) or the path of a `.parquet` or `.csv` file, read in batches\n"
    "and never whole into memory.\n"
    "\n"
    "Column `key` (strings, or integers written as decimal text) is the node\n"
    "key; every other column becomes a property, a null being an absent\n"
    "property; a list-of-float column is a vector property. Rows are committed\n"
    "in chunks of `batch_size`, each chunk one atomic commit with exactly the\n"
    "semantics of `ingest_batch`. A bad row stops the load with an error naming\n"
    "its row number (from 0) and how many rows were committed before it; the\n"
    "chunks before it stay committed. `progress`, when given, is called as\n"
    "`progress(rows_done, rows_total)` after every chunk (`rows_total` is None\n"
    "when unknown, e.g. for CSV).\n"
    "\n"
    "Returns `{rows, inserted}`. Needs pyarrow (`pip install tervane[arrow]`).";

inline constexpr const char load_edges[] =
    "load_edges($self, source, *, edge_type, src, dst, batch_size=50000, progress=None)\n--\n\n"
    "Bulk-load edges of `edge_type` from `source` (as for `load_nodes`). Columns\n"
    "`src` and `dst` name the endpoints (strings, or integers as decimal text);\n"
    "edges carry no properties, so any other column is refused. Chunks of\n"
    "`batch_size` rows commit with exactly the semantics of `batch_edges`;\n"
    "errors and `progress` are as for `load_nodes`.\n"
    "\n"
    "Returns `{rows, inserted}` (`inserted` counts new edges only).";

inline constexpr const char export_parquet[] =
    "export_parquet($self, directory)\n--\n\n"
    "Write the whole database to `directory` (created; it must not hold\n"
    "anything yet) as Parquet files: `nodes/<label>.parquet` (column `id` = the\n"
    "key, then one column per property, typed as `query_arrow` types them) and\n"
    "`edges/<edge_type>.parquet` (`src`, `dst`, `derived`, `rule` = the owning\n"
    "rule's name or null, then the edge weights of the rules deriving the\n"
    "type), plus `manifest.json` (format version, counts, file list, the rules\n"
    "in their JSON form, views and full-text registrations). Labels and edge\n"
    "types are percent-encoded in file names where needed; a property named\n"
    "`id` is written as column `property:id`, which `load_nodes` reads back\n"
    "as `id`.\n"
    "\n"
    "Returns the manifest as a dict. Needs pyarrow.";

inline constexpr const char import_parquet[] =
    "import_parquet($self, directory)\n--\n\n"
    "Load an `export_parquet` directory into this database, which must be\n"
    "empty: nodes and user edges through `load_nodes`/`load_edges`, then views,\n"
    "full-text registrations and rules; derived edges are derived again by the\n"
    "rules rather than copied. Returns `{nodes, edges, rules}`.";

}  // namespace docs

}  // namespace tervane::py
