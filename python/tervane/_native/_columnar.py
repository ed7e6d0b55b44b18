"""Columnar helpers behind GraphDb.query_arrow, load_nodes/load_edges and the Parquet
export and import: everything that needs pyarrow lives here, imported on first use, so that
the package itself works without it."""

import importlib
import json
import os
import urllib.parse
from typing import Any, Dict, Iterator, List, Optional, Tuple

# The layout of an export directory; an import refuses any other.
EXPORT_FORMAT = "tervane-parquet"
EXPORT_VERSION = 1
MANIFEST = "manifest.json"
_INSTALL_HINT = "pip install 'tervane[arrow]' (or: pip install pyarrow)"


def _module(name: str) -> Any:
    # Through importlib: pyarrow's modules are used untyped.
    return importlib.import_module(name)


def require_pyarrow() -> Any:
    """Imports pyarrow, or raises ImportError saying what to install."""
    try:
        return _module("pyarrow")
    except ImportError:
        raise ImportError(
            f"tervane's columnar methods need pyarrow; install it with {_INSTALL_HINT}"
        ) from None


class _StreamCapsule:
    """Hands a C stream capsule made by the extension to pyarrow's PyCapsule import."""

    def __init__(self, capsule: object) -> None:
        self._capsule = capsule

    def __arrow_c_stream__(self, requested_schema: object = None) -> object:
        return self._capsule


def table_from_stream(capsule: object) -> Any:
    pa = require_pyarrow()
    return pa.RecordBatchReader.from_stream(_StreamCapsule(capsule)).read_all()


# Rows per batch read from a Parquet or CSV file.
_FILE_BATCH_ROWS = 64 * 1024


def open_source(source: Any, method: str) -> Tuple[Any, Optional[int]]:
    """(an object exporting an Arrow C stream, total rows or None) for a load's `source`."""
    pa = require_pyarrow()
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        suffix = os.path.splitext(path)[1].lower()
        if suffix == ".parquet":
            pq = _module("pyarrow.parquet")
            file = pq.ParquetFile(path)
            reader = pa.RecordBatchReader.from_batches(
                file.schema_arrow, file.iter_batches(batch_size=_FILE_BATCH_ROWS)
            )
            return reader, file.metadata.num_rows
        if suffix == ".csv":
            pcsv = _module("pyarrow.csv")
            # An empty field is an absent value; a quoted empty string stays a string.
            convert = pcsv.ConvertOptions(strings_can_be_null=True)
            read = pcsv.ReadOptions(block_size=16 << 20)
            return pcsv.open_csv(path, read_options=read, convert_options=convert), None
        raise ValueError(f"{method}: a path source must end in .parquet or .csv, got {path!r}")
    module = type(source).__module__.split(".")[0]
    if module == "pandas":
        # Without preserve_index=False a non-default index would become a property.
        table = pa.Table.from_pandas(source, preserve_index=False)
        return table, table.num_rows
    if isinstance(source, pa.Table):
        return source, source.num_rows
    if isinstance(source, pa.RecordBatch):
        return pa.Table.from_batches([source]), source.num_rows
    if hasattr(source, "__arrow_c_stream__"):
        total = len(source) if module == "polars" else None
        return source, total
    raise TypeError(
        f"{method}: source must export an Arrow C stream (pyarrow Table or RecordBatchReader, "
        f"polars or pandas DataFrame) or be a .parquet or .csv path, not "
        f"{type(source).__name__}"
    )


def _file_name(name: str) -> str:
    # Labels and edge types may hold any text; file names must stay inside their folder.
    return urllib.parse.quote(name, safe=" -_") + ".parquet"


def prepare_export(directory: "os.PathLike[str] | str") -> None:
    """Checks that `directory` is new or empty, before anything is read or written."""
    require_pyarrow()
    path = os.fspath(directory)
    if os.path.exists(path) and (not os.path.isdir(path) or os.listdir(path)):
        raise FileExistsError(f"export_parquet: {path!r} exists and is not an empty directory")


def write_export(
    db: Any, directory: "os.PathLike[str] | str", tables: List[Tuple[str, str, int, object]]
) -> Dict[str, Any]:
    """Writes the tables made by export_parquet, then the manifest, which marks it complete."""
    pa = require_pyarrow()
    pq = _module("pyarrow.parquet")

    root = os.fspath(directory)
    files: List[Dict[str, Any]] = []
    for kind, name, rows, capsule in tables:
        folder = os.path.join(root, kind)
        os.makedirs(folder, exist_ok=True)
        rel = f"{kind}/{_file_name(name)}"
        reader = pa.RecordBatchReader.from_stream(_StreamCapsule(capsule))
        with pq.ParquetWriter(os.path.join(root, rel), reader.schema) as writer:
            for batch in reader:
                writer.write_batch(batch)
        key = "label" if kind == "nodes" else "edge_type"
        files.append({"kind": kind, key: name, "file": rel, "rows": rows})
    stats = db.stats()
    manifest: Dict[str, Any] = {
        "format": EXPORT_FORMAT,
        "version": EXPORT_VERSION,
        "counts": {
            "nodes": stats["nodes_live"],
            "edges": stats["edges"],
            "derived_edges": sum(rule["edges"] for rule in stats["rules"]),
        },
        "nodes": [f for f in files if f["kind"] == "nodes"],
        "edges": [f for f in files if f["kind"] == "edges"],
        "rules": db.rules(),
        "views": db.views(),
        "fulltext": [list(pair) for pair in db.fulltext_fields()],
    }
    for entry in manifest["nodes"] + manifest["edges"]:
        del entry["kind"]
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, MANIFEST), "w", encoding="utf-8") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")
    return manifest


def _user_edges(pa: Any, path: str) -> Any:
    """A reader of the (src, dst) pairs of an edges file that no rule derived."""
    pc = _module("pyarrow.compute")
    pq = _module("pyarrow.parquet")

    file = pq.ParquetFile(path)
    schema = pa.schema([file.schema_arrow.field("src"), file.schema_arrow.field("dst")])

    def batches() -> Iterator[Any]:
        for batch in file.iter_batches(
            batch_size=_FILE_BATCH_ROWS, columns=["src", "dst", "derived"]
        ):
            kept = batch.filter(pc.invert(batch.column("derived")))
            yield pa.RecordBatch.from_arrays([kept.column("src"), kept.column("dst")], schema=schema)

    return pa.RecordBatchReader.from_batches(schema, batches())


def _node_rows(pa: Any, path: str, drop: List[str]) -> Any:
    """A reader of a nodes file without the columns in `drop`."""
    pq = _module("pyarrow.parquet")
    file = pq.ParquetFile(path)
    names = [name for name in file.schema_arrow.names if name not in drop]
    schema = pa.schema([file.schema_arrow.field(name) for name in names])
    batches = file.iter_batches(batch_size=_FILE_BATCH_ROWS, columns=names)
    return pa.RecordBatchReader.from_batches(schema, batches)


def import_export(db: Any, directory: "os.PathLike[str] | str") -> Dict[str, int]:
    pa = require_pyarrow()
    root = os.fspath(directory)
    try:
        with open(os.path.join(root, MANIFEST), encoding="utf-8") as src:
            manifest: Dict[str, Any] = json.load(src)
    except FileNotFoundError:
        raise FileNotFoundError(f"import_parquet: {root!r} holds no {MANIFEST}") from None
    if manifest.get("format") != EXPORT_FORMAT or manifest.get("version") != EXPORT_VERSION:
        raise ValueError(
            f"import_parquet: {root!r} is not a version {EXPORT_VERSION} export "
            f"(format {manifest.get('format')!r}, version {manifest.get('version')!r})"
        )
    stats = db.stats()
    if stats["nodes_live"] or stats["edges"] or stats["rules"] or db.views():
        raise RuntimeError("import_parquet: the database is not empty; import into a new one")

    def path_of(entry: Dict[str, Any]) -> str:
        rel = str(entry["file"])
        if os.path.isabs(rel) or ".." in rel.split("/"):
            raise ValueError(f"import_parquet: manifest names a file outside the export: {rel!r}")
        return os.path.join(root, rel)

    nodes = 0
    for entry in manifest["nodes"]:
        # A view's property is the view's to write: it is computed again once the view exists.
        views = [v["view_prop"] for v in manifest["views"] if v["label"] == entry["label"]]
        reader = _node_rows(pa, path_of(entry), views)
        nodes += db.load_nodes(reader, label=entry["label"], key="id")["rows"]
    edges = 0
    for entry in manifest["edges"]:
        reader = _user_edges(pa, path_of(entry))
        edges += db.load_edges(reader, edge_type=entry["edge_type"], src="src", dst="dst")["rows"]
    # Views and full-text registrations index what is there; rules then derive their edges
    # over the complete graph.
    for view in manifest["views"]:
        db.create_view(view)
    for label, field in manifest["fulltext"]:
        db.enable_fulltext(label, field)
    for rule in manifest["rules"]:
        db.create_rule(rule)
    return {"nodes": nodes, "edges": edges, "rules": len(manifest["rules"])}
