// The docstrings of the GraphDb methods: each starts with the method's text signature, a
// line "--" and an empty line (CPython's __text_signature__ convention), then its
// documentation text, if any. Method names are listed in the order of the class.
#pragma once

namespace tervane::py::docs {

// The text before the `--` line becomes `__text_signature__`, so `inspect.signature` reports
// `path` and the keyword-only `read_only`, and CPython strips that part from `__doc__`. Unlike
// every instance-method entry below, it carries no `$self` marker, so `path` is the first
// parameter reported.
inline constexpr const char open[] =
    "open(path, *, read_only=False)\n--\n\n"
    "Open the database directory `path` and return a `GraphDb`.\n"
    "\n"
    "By default the directory is created when missing and opened for writing\n"
    "under an exclusive lock, held until `close()`: a second open of the same\n"
    "directory, in this process or another, raises `RuntimeError` saying the\n"
    "directory is in use (and by which process, where that can be known).\n"
    "\n"
    "With `read_only=True` an existing database is opened for reading, beside\n"
    "any number of other read-only handles and the one writer, in this process\n"
    "or another: each call sees every commit the writer acknowledged before the\n"
    "call began. Nothing in the directory is written; every method that would\n"
    "write raises `RuntimeError` \"database is open read-only\".\n"
    "\n"
    "`GraphDb.open(\":memory:\")` opens a new, empty database held in memory:\n"
    "every method works, nothing touches the file system, and the data is gone\n"
    "when the object is closed.";

// Signature only: once CPython strips everything up to the empty line after `--`, no documentation
// text is left. `$self` stands for the bound instance, which `inspect.signature` leaves out of the
// reported parameters.
inline constexpr const char insert_node[] = "insert_node($self, label, key, props)\n--\n\n";

// Signature only, like `insert_node`. The parameter names here only feed introspection; they do
// not drive how the method parses its arguments.
inline constexpr const char insert_edge[] = "insert_edge($self, edge_type, src, dst)\n--\n\n";

// The text after the empty line is kept verbatim as `__doc__`: CPython does not reflow docstrings,
// so the double spaces after full stops stay as written.
inline constexpr const char delete_edge[] =
    "delete_edge($self, edge_type, src, dst)\n--\n\n"
    "Delete a user-owned edge.  Returns `True` if the edge existed and was\n"
    "removed, `False` if it was not present.  Raises `RuntimeError` if the\n"
    "edge is rule-derived (must retract by changing properties instead).";

// Signature only; nothing of this string is left in `__doc__` once the signature part is stripped.
inline constexpr const char set_prop[] = "set_prop($self, key, field, value)\n--\n\n";

// `params=None` is the default introspection shows. The value types listed are the ones
// py_to_value accepts; any other type raises TypeError there.
inline constexpr const char query[] =
    "query($self, cypher, params=None)\n--\n\n"
    "Execute a read query, optionally with named parameters.\n"
    "\n"
    "`params` may be:\n"
    "- omitted (no parameters)\n"
    "- a `dict` mapping name→value (ergonomic form)\n"
    "- a list of `(name, value)` tuples (back-compat with `query_with_params`)\n"
    "\n"
    "Values must be `int`, `float`, `str`, `bool`, `list`, or `dict`.";

// The fenced example is plain text inside the docstring; the escaped quotes come out as ordinary
// double quotes, so it reads as runnable Python.
inline constexpr const char query_with_params[] =
    "query_with_params($self, cypher, params)\n--\n\n"
    "Execute a read query with named parameters (back-compat alias for\n"
    "`query(cypher, params=[...])` with a tuple-list).\n"
    "\n"
    "```python\n"
    "rows = db.query_with_params(\n"
    "    \"MATCH (n:Person) WHERE n.age > $min RETURN n.key\",\n"
    "    [(\"min\", 18)],\n"
    ")\n"
    "```\n"
    "\n"
    "Each element of `params` is a `(name, value)` tuple.  Values must be\n"
    "`int`, `float`, `str`, `bool`, or a `list` of those.";

// `new` is an ordinary identifier in Python, not a keyword, so this signature line still parses
// for introspection.
inline constexpr const char rename_node[] =
    "rename_node($self, old, new)\n--\n\n"
    "Rename a node's key.  The dense id (edges, history, last-change) is\n"
    "unchanged.\n"
    "\n"
    "Raises `RuntimeError` with `KeyNotFound` if `old` is unknown, or\n"
    "`DuplicateKey` if `new` is already live.";

// No `*` marker, so all four parameters are reported as positional-or-keyword.
inline constexpr const char insert_edge_upsert[] =
    "insert_edge_upsert($self, edge_type, src, dst, placeholder_label)\n--\n\n"
    "Insert an edge, auto-creating any missing endpoint.\n"
    "\n"
    "Each missing endpoint is created as a plain node with label\n"
    "`placeholder_label` and no properties.  Rules fire and last-change is\n"
    "updated for each auto-created node.  Returns a dict with keys\n"
    "`nodes_created` and `edge_inserted`.";

// `params` defaults to None here, while `query_with_params` gives it no default, so introspection
// reports it as required there and optional here.
inline constexpr const char query_write[] =
    "query_write($self, cypher, params=None)\n--\n\n"
    "Execute a Cypher write statement (CREATE / MATCH…SET / MATCH…DELETE /\n"
    "MATCH…DETACH DELETE / MERGE).\n"
    "\n"
    "Returns a one-row result dict with keys `created`, `properties_set`,\n"
    "and `deleted`.\n"
    "\n"
    "Params follow the same `[(name, value)]` convention as\n"
    "`query_with_params`.";

// Signature only; the rule's dict shape is described by the `rules` entry, whose dicts this method
// accepts.
inline constexpr const char create_rule[] = "create_rule($self, rule)\n--\n\n";

// Signature only; `a` and `b` are the names introspection reports.
inline constexpr const char explain[] = "explain($self, a, b)\n--\n\n";

// Signature only, with all three parameters required in the reported signature.
inline constexpr const char neighbors[] = "neighbors($self, key, edge_type, direction)\n--\n\n";

// Pairs with `node_edges`: the two texts describe opposite outcomes for an unknown key, so a
// change to either behaviour means editing both docstrings.
inline constexpr const char node_info[] =
    "node_info($self, key)\n--\n\n"
    "Return `{key, label, props}` for a live node, or `None` when `key` is not\n"
    "live.  `node_edges` raises `RuntimeError` for the same miss instead.";

// The ellipsis is a non-ASCII character; the literal holds its UTF-8 bytes, and CPython decodes
// the docstring as UTF-8 when it builds `__doc__`.
inline constexpr const char node_edges[] =
    "node_edges($self, key)\n--\n\n"
    "Return every edge touching `key`, each `{edge_type, src_key, dst_key, derived}`.\n"
    "\n"
    "Raises `RuntimeError` (`node key not found: …`) when `key` is not live, while\n"
    "`node_info` returns `None` for the same miss; the difference comes from the\n"
    "database API itself.";

// `edges=None` makes `edges` optional in the reported signature, while `nodes` stays required. The
// `≤` is stored as UTF-8 like every other non-ASCII character here.
inline constexpr const char ingest_batch[] =
    "ingest_batch($self, nodes, edges=None)\n--\n\n"
    "Atomically ingest `nodes` (each `{key, label, props}`) and optional\n"
    "`edges` (each `{edge_type, src, dst}`) in a single WAL commit.\n"
    "\n"
    "A bad edge (unknown endpoint, rule-owned, …) rejects the **entire**\n"
    "batch — nothing is committed and `RuntimeError` is raised.\n"
    "\n"
    "Returns a dict matching `IngestReport` shape:\n"
    "`{inserted, edges_inserted, row_errors, rules_created, skipped_fk_fields}`.\n"
    "`edges_inserted` counts only newly written edges; duplicate edges that\n"
    "already exist are silent no-ops and are NOT counted.\n"
    "\n"
    "**Performance note**: for large datasets keep each call to ≤10 000 nodes.\n"
    "A single call with 100 000+ nodes serialises one giant WAL frame whose\n"
    "fsync cost dominates and negates the batching benefit.  Chunk at the\n"
    "call site (e.g. `for chunk in batched(nodes, 10_000)`).";

// Both parameters default to None, so the reported signature accepts a call with neither.
inline constexpr const char batch_edges[] =
    "batch_edges($self, inserts=None, deletes=None)\n--\n\n"
    "Atomically apply a set of edge inserts and deletes in a single WAL commit.\n"
    "\n"
    "`inserts` — each `{edge_type, src, dst}` to insert (user-owned edge).\n"
    "`deletes` — each `{edge_type, src, dst}` to delete.\n"
    "\n"
    "All operations are committed in one fsync.  This is the efficient API\n"
    "for the hand-rolled maintenance pattern where a property update triggers\n"
    "many retractions and additions — using individual `insert_edge` /\n"
    "`delete_edge` calls would serialize one WAL fsync per call.\n"
    "\n"
    "Returns `{\"edges_inserted\": N, \"edges_deleted\": M}`.";

// Takes only `$self`; the listed contents are the shape the returned dict has.
inline constexpr const char stats[] =
    "stats($self)\n--\n\n"
    "Return database statistics: node/edge counts plus per-rule provenance\n"
    "size, trip latch, and fire counter.  Shape matches the HTTP `/stats`\n"
    "JSON response.";

// Takes only `$self`; the rest of the text describes the database's own behaviour after a
// snapshot.
inline constexpr const char snapshot[] =
    "snapshot($self)\n--\n\n"
    "Write a durable snapshot and truncate the WAL tail.\n"
    "\n"
    "After `snapshot()`, the next `GraphDb.open()` on the same path loads\n"
    "the snapshot directly and skips WAL replay, making reopen significantly\n"
    "faster for large databases.";

// Signature only; `close` takes no arguments beyond the instance.
inline constexpr const char close[] = "close($self)\n--\n\n";

// Signature only; the with-statement calls this on entry with no arguments.
inline constexpr const char enter[] = "__enter__($self)\n--\n\n";

// The with-statement always passes three arguments on exit: the exception's type, value and
// traceback, or three Nones when the block ended normally.
inline constexpr const char exit[] = "__exit__($self, _ty, _val, _tb)\n--\n\n";

// Beyond the core surface: rule definitions, views and full-text registrations.

inline constexpr const char execute[] =
    "execute($self, cypher, params=None)\n--\n\n"
    "Run any Cypher statement: a read as `query` runs it, a statement with a\n"
    "write clause as `query_write` does (one atomic commit).\n"
    "\n"
    "Returns the rows of its RETURN, or for a write without RETURN the one\n"
    "summary row (`created`, `properties_set`, `deleted`). `params` is a dict\n"
    "or a list of (name, value) tuples; None is null.";

// Signature only besides this text; the dicts it describes are the ones `create_rule` and
// `replace_rule` take.
inline constexpr const char rules[] =
    "rules($self)\n--\n\n"
    "The rule definitions, in name order, as dicts that `create_rule` accepts: all\n"
    "eleven fields, absent optional ones as None.";

// Takes one dict in the same shape `create_rule` accepts.
inline constexpr const char replace_rule[] =
    "replace_rule($self, rule)\n--\n\n"
    "Replace the rule of the same name by this definition (a dict as `create_rule`\n"
    "takes) in one commit: its edges go and the new rule's edges come together.";

// Takes the rule's name, not a definition dict.
inline constexpr const char delete_rule[] =
    "delete_rule($self, name)\n--\n\n"
    "Delete a rule and every edge it derived.";

// Takes the rule's name, like `delete_rule`.
inline constexpr const char rebuild_rule[] =
    "rebuild_rule($self, name)\n--\n\n"
    "Derive a rule's edges anew from the current graph.";

// The escaped quotes inside the example produce ordinary double quotes, so the indented block
// reads as a Python dict literal.
inline constexpr const char create_view[] =
    "create_view($self, definition)\n--\n\n"
    "Define a materialized view: a read-only property that every node of a label\n"
    "carries and that follows every change (derived edges included).\n"
    "\n"
    "`definition` is a dict:\n"
    "\n"
    "    {\"name\": \"deg\", \"label\": \"Person\", \"view_prop\": \"knows_n\",\n"
    "     \"source\": {\"Degree\": {\"edge_type\": \"KNOWS\", \"direction\": \"Out\"}}}\n"
    "\n"
    "or with `\"source\": {\"NeighborAgg\": {\"edge_type\", \"direction\", \"agg\",\n"
    "\"prop\"}}`, `agg` one of \"Sum\", \"Avg\", \"Min\", \"Max\", \"Count\". A dict of\n"
    "the wrong shape raises `ValueError`; a definition the database refuses (a\n"
    "taken name, say) raises `RuntimeError`. Nothing is logged on error.";

// Takes the view's name; the failure for an unknown name is stated so callers can catch it.
inline constexpr const char delete_view[] =
    "delete_view($self, name)\n--\n\n"
    "Delete a view and remove its property from the nodes of its label.\n"
    "Raises `RuntimeError` when no view has that name.";

// The returned dicts have the shape `create_view` takes, so they can be passed back to it.
inline constexpr const char views[] =
    "views($self)\n--\n\n"
    "The view definitions, in name order, as dicts shaped like `create_view`'s.";

// Both parameters are required; the boolean result tells a new registration from an existing one.
inline constexpr const char enable_fulltext[] =
    "enable_fulltext($self, label, field)\n--\n\n"
    "Index the text of `field` on nodes of `label` for full-text search; existing\n"
    "nodes are indexed at once. Returns `False` when already enabled.";

// Mirrors `enable_fulltext`, with the same two required parameters.
inline constexpr const char disable_fulltext[] =
    "disable_fulltext($self, label, field)\n--\n\n"
    "Stop indexing `field` on nodes of `label`. Returns `False` when it was not\n"
    "enabled.";

// Takes only `$self`; each item is a two-element pair of label and field.
inline constexpr const char fulltext_fields[] =
    "fulltext_fields($self)\n--\n\n"
    "The (label, field) pairs enabled for full-text search, in order.";

// `*` makes `limit` keyword-only in the reported signature, so a fourth positional argument does
// not match it.
inline constexpr const char search_text[] =
    "search_text($self, label, field, query, *, limit=10)\n--\n\n"
    "The best full-text matches among nodes of `label`, as (key, score) tuples.\n"
    "\n"
    "`query` uses the language of `textMatches` (words, \"phrases\", OR, -word,\n"
    "prefix*), and a node is returned exactly when `textMatches(n.field, query)`\n"
    "holds for it. Results are ranked by BM25 (k1 = 1.2, b = 0.75) over the query's\n"
    "positive words, best first, ties by key. The field must be registered with\n"
    "`enable_fulltext(label, field)`; otherwise `RuntimeError` says so.";

// `k` and `exact` follow `*`, so both are keyword-only in the reported signature.
inline constexpr const char nearest[] =
    "nearest($self, label, field, vector, *, k=10, exact=False)\n--\n\n"
    "The `k` nodes of `label` most similar to `vector`, as (key, cosine) tuples,\n"
    "best first, ties by key. Only nodes whose `field` is a list of numbers of the\n"
    "same length (and not all zeros) take part.\n"
    "\n"
    "With `exact=False` (the default) the answer comes from the HNSW index that an\n"
    "approximate vector rule (`\"approximate\": true` with a `VectorSimilar` on\n"
    "`field`) keeps over the nodes of `label`, when there is one: much faster on\n"
    "large sets, and close to exact (recall@10 about 0.97 on 100,000 clustered\n"
    "vectors), but a true neighbour can be missed. Every node returned carries its\n"
    "exact cosine, the same score `exact=True` gives it. Without such a rule the\n"
    "answer is the exact scan. `exact=True` always scans all nodes of `label`.";

}  // namespace tervane::py::docs

namespace tervane::py::docs {

// db_position returns the handle's position as an unsigned 64-bit int, so the value runs from 0 to
// 2**64-1.
inline constexpr const char position[] =
    "position($self)\n--\n\n"
    "The position of the last commit this handle holds, an int. Every later\n"
    "commit has a greater position; positions only grow, across snapshots and\n"
    "reopens. `changes(since=db.position())` returns what is committed from now.";

// db_set_change_retention reads `nbytes` through position_arg: a bool is refused, and a negative
// int or one past 2**64-1 raises ValueError. 64 MiB is 67,108,864 bytes.
inline constexpr const char set_change_retention[] =
    "set_change_retention($self, nbytes)\n--\n\n"
    "Bound the change archive \"changes.bin\" to `nbytes` bytes of changes (64 MiB\n"
    "unless set): each `snapshot()` of this handle moves the changes since the last\n"
    "one to the archive and then drops older logs' changes, whole and oldest first,\n"
    "until the rest fits. 0 keeps no history past the last snapshot.";

// db_oldest_position returns an unsigned 64-bit int, the same kind of value `position()` gives.
inline constexpr const char oldest_position[] =
    "oldest_position($self)\n--\n\n"
    "The oldest position `changes()` can start from: older changes were dropped\n"
    "from the archive (`change_retention`) or predate it.";

// db_changes parses this with `O|$OOOO`: `since` is the only positional argument, the rest are
// keyword-only. An unknown kind name raises ValueError, a bare str for `kinds`, `labels` or
// `edge_types` raises TypeError, and `limit=None` leaves no limit.
inline constexpr const char changes[] =
    "changes($self, since, *, kinds=None, labels=None, edge_types=None, limit=None)\n--\n\n"
    "The changes committed after position `since`, in commit order, as a list of\n"
    "dicts. Each has \"position\" (its commit's), \"kind\" and the fields of its kind:\n"
    "- node_inserted, node_deleted: key, label, props (a deleted node's last);\n"
    "- node_renamed: old_key, key, label;\n"
    "- prop_set, prop_removed: key, label, field, old, new (None when absent);\n"
    "- edge_inserted, edge_deleted: edge_type, src, dst (user edges);\n"
    "- derived_added, derived_retracted: edge_type, src, dst, rule, weight (the\n"
    "  added edge's weight under the rule's weight property; None on retraction);\n"
    "- rule_created, rule_deleted, rule_rebuilt, view_created, view_deleted: name;\n"
    "- fulltext_enabled, fulltext_disabled: label, field.\n"
    "A node deleted with its edges reports the derived edges retracted and the user\n"
    "edges deleted before the node.\n"
    "\n"
    "`kinds` keeps only those kinds; `labels` and `edge_types` keep only the\n"
    "changes of nodes with these labels and of edges of these types (either given\n"
    "leaves out rule, view and full-text changes). `limit` stops after the commit\n"
    "that reaches it: a commit is never split, so that reading can go on from the\n"
    "last position returned. Raises `RuntimeError` naming the oldest position\n"
    "still kept when `since` is older, or when it is past `position()`.";

// The signature is split over two literals; they are joined before the `--` line, so CPython still
// finds a single signature line.
inline constexpr const char changes_arrow[] =
    "changes_arrow($self, since, *, kinds=None, labels=None, edge_types=None, limit=None)\n"
    "--\n\n"
    "`changes()` as a pyarrow Table, one row per change: position, kind, key,\n"
    "old_key, label, field, edge_type, src, dst, rule, name, weight, and the values\n"
    "old, new and props as JSON text. Needs pyarrow.";

// db_follow passes its arguments unchanged to `follow` in the `tervane.feed` module, with the
// handle first, so that function checks `timeout` and the filters.
inline constexpr const char follow[] =
    "follow($self, since, *, timeout=None, kinds=None, labels=None, edge_types=None)\n--\n\n"
    "Iterate over the changes committed after `since` (as `changes()` gives\n"
    "them), waiting for new commits as they come: from another thread of this\n"
    "process or, on a read-only handle, from the writer in another process. The\n"
    "iteration ends once `timeout` seconds pass with no new change (never, by\n"
    "default). Break out of it to stop following.";

// db_wait_for_commit takes `timeout` positionally or by keyword, matching this signature. It
// checks the position before the deadline, so an `after` already passed gives True even with
// timeout 0; a negative timeout counts as 0, and one above 1e8 seconds as no timeout.
inline constexpr const char wait_for_commit[] =
    "wait_for_commit($self, after, timeout=None)\n--\n\n"
    "Wait until `position()` is past `after`: a commit of this handle's writer (in\n"
    "this process or, for a read-only handle, another). True when it is, False\n"
    "when `timeout` seconds passed first. Other threads run meanwhile.";

// db_on_commit records the handle's position at the first registration, so commits made earlier
// are never delivered. It returns the callback with a new reference, which is what lets it work as
// a decorator.
inline constexpr const char on_commit[] =
    "on_commit($self, callback)\n--\n\n"
    "Call `callback(changes)` after each commit made through this handle, once\n"
    "the commit is durable, with that commit's changes (as `changes()` gives\n"
    "them). It runs in the thread of a write call of the handle, after that call's\n"
    "commit. An exception it raises never undoes the commit: it is reported\n"
    "through `sys.unraisablehook`. Returns `callback`, so this can decorate.\n"
    "`close()` lets go of the callbacks.";

}  // namespace tervane::py::docs
