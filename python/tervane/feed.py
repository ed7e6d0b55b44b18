"""The change feed beside `GraphDb.changes`: following a database as it commits, and the
changes as an Arrow table.

Each change is a dict with "position" and "kind" and the fields of its kind (see
`GraphDb.changes`). A consumer keeps the last position it handled and starts again from it:

    for change in db.follow(since=last_seen, kinds=["derived_added"]):
        notify(change["src"], change["dst"], change["weight"])
        last_seen = change["position"]
"""

from __future__ import annotations

import importlib
import json
from typing import Any, Dict, Iterable, Iterator, List, Optional

__all__ = ["follow", "to_arrow"]

# The columns of `to_arrow`, in order; values (old, new, props) are JSON text, since one
# column cannot hold every kind of value.
_TEXT_COLUMNS = ("kind", "key", "old_key", "label", "field", "edge_type", "src", "dst",
                 "rule", "name")
_JSON_COLUMNS = ("old", "new", "props")


def follow(db: Any, since: int, *, timeout: Optional[float] = None,
           kinds: Optional[Iterable[str]] = None, labels: Optional[Iterable[str]] = None,
           edge_types: Optional[Iterable[str]] = None) -> Iterator[Dict[str, Any]]:
    """Yields the changes committed after `since`, in commit order, waiting for new commits
    as they come; ends once `timeout` seconds pass with nothing new (never when None)."""
    filters = {"kinds": _listed(kinds), "labels": _listed(labels),
               "edge_types": _listed(edge_types)}
    while True:
        # Read the position first: a commit made meanwhile comes back now or next time,
        # and never twice (since moves past what was returned).
        now = db.position()
        batch = db.changes(since, **filters)
        yield from batch
        since = max(now, batch[-1]["position"]) if batch else now
        if not db.wait_for_commit(since, timeout):
            return


def to_arrow(changes: List[Dict[str, Any]]) -> Any:
    """The changes as a pyarrow Table (one row per change)."""
    pa = importlib.import_module("pyarrow")
    columns: Dict[str, List[Any]] = {"position": [c["position"] for c in changes]}
    for name in _TEXT_COLUMNS:
        columns[name] = [c.get(name) for c in changes]
    columns["weight"] = [c.get("weight") for c in changes]
    for name in _JSON_COLUMNS:
        columns[name] = [json.dumps(c[name], sort_keys=True) if name in c else None
                         for c in changes]
    types = {"position": pa.uint64(), "weight": pa.float64()}
    return pa.table({name: pa.array(values, type=types.get(name, pa.string()))
                     for name, values in columns.items()})


def _listed(names: Optional[Iterable[str]]) -> Optional[List[str]]:
    return None if names is None else list(names)
