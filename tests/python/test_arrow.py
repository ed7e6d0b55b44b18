"""Columnar data in and out: query results as Arrow tables against `query`, bulk loads from
every kind of source against `ingest_batch`, chunked commits and their errors, and the
Parquet export and import."""

import json
import math
import os
import subprocess
import sys

import pytest

from tervane import GraphDb

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")


@pytest.fixture
def mem():
    handle = GraphDb.open(":memory:")
    yield handle
    handle.close()


def plain(value, field_type, metadata=None):
    """An Arrow Python value as `query` gives it: a mixed-kinds struct becomes its one set
    member, a map struct drops the keys its map did not have."""
    if value is None:
        return None
    if pa.types.is_struct(field_type):
        members = {field_type.field(i).name: field_type.field(i) for i in range(field_type.num_fields)}
        if metadata and b"tervane.mixed_kinds" in metadata:
            (name, member), = [(k, v) for k, v in value.items() if v is not None]
            return plain(member, members[name].type, members[name].metadata)
        return {k: plain(v, members[k].type, members[k].metadata)
                for k, v in value.items() if v is not None}
    if pa.types.is_list(field_type) or pa.types.is_large_list(field_type):
        item = field_type.value_field
        return [plain(v, item.type, item.metadata) for v in value]
    return value


def as_rows(table):
    fields = [table.schema.field(i) for i in range(table.num_columns)]
    return [{f.name: plain(row[f.name], f.type, f.metadata) for f in fields}
            for row in table.to_pylist()]


def same(a, b):
    """Equality that also tells Int from Float and Bool, and -0.0 from 0.0."""
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


@pytest.fixture
def kinds(mem):
    """Nodes whose properties cover every value kind, and a property `x` of mixed kinds."""
    rows = [
        ("k1", {"i": 1, "f": 1.5, "s": "ä", "b": True, "l": [1, 2], "v": [0.5, 0.25],
                "m": {"a": 1, "b": "x"}, "x": 7, "nest": [[1], []]}),
        ("k2", {"i": -2**63, "f": -0.0, "s": "", "b": False, "l": [], "v": [1.0, 0.0],
                "m": {"c": [True]}, "x": 2.5, "nest": []}),
        ("k3", {"i": 2**63 - 1, "f": float("inf"), "s": "line\nbreak", "x": "seven",
                "m": {}, "nest": [[3, 4]]}),
        ("k4", {"x": True}),
        ("k5", {"x": [1, "a"], "l": [3]}),
        ("k6", {"x": {"deep": {"er": 1.0}}}),
        ("k7", {}),
    ]
    for key, props in rows:
        mem.insert_node("T", key, props)
    mem.insert_edge("E", "k1", "k2")
    mem.insert_edge("E", "k2", "k3")
    return mem


STATEMENTS = [
    "MATCH (n:T) RETURN n AS node, n.i AS i, n.f AS f, n.s AS s, n.b AS b ORDER BY node",
    "MATCH (n:T) RETURN n AS node, n.l AS l, n.v AS v, n.nest AS nest ORDER BY node",
    "MATCH (n:T) RETURN n AS node, n.m AS m ORDER BY node",
    "MATCH (n:T) RETURN n AS node, n.x AS x ORDER BY node",
    "MATCH (n:T) RETURN n.missing AS nothing, n AS node ORDER BY node DESC",
    "MATCH (a:T)-[r:E]->(b) RETURN a, type(r) AS t, b ORDER BY a",
    "MATCH (n:T) RETURN count(n) AS c, min(n.f) AS low, max(n.s) AS high",
    "MATCH (n:T) WHERE n.i = $i RETURN n AS node",
]


@pytest.mark.parametrize("cypher", STATEMENTS)
def test_query_arrow_equals_query(kinds, cypher):
    params = {"i": 1}
    table = kinds.query_arrow(cypher, params)
    rows = kinds.query(cypher, params)
    assert rows, "every statement of the table has rows"
    assert table.column_names == list(rows[0])
    got = as_rows(table)
    assert len(got) == len(rows)
    for got_row, want_row in zip(got, rows):
        assert same(got_row, want_row), (got_row, want_row)


def test_query_arrow_types_columns_by_kind(kinds):
    table = kinds.query_arrow(
        "MATCH (n:T) RETURN n AS node, n.i AS i, n.f AS f, n.s AS s, n.b AS b, n.v AS v, "
        "n.m AS m, n.x AS x, n.missing AS nothing")
    types = dict(zip(table.column_names, table.schema.types))
    assert types["node"] == pa.string() and types["s"] == pa.string()
    assert types["i"] == pa.int64() and types["f"] == pa.float64() and types["b"] == pa.bool_()
    assert types["v"] == pa.list_(pa.float64())
    assert pa.types.is_struct(types["m"])
    assert sorted(f.name for f in types["m"]) == ["a", "b", "c"]
    mixed = table.schema.field("x")
    assert mixed.metadata == {b"tervane.mixed_kinds": b"1"}
    assert [f.name for f in mixed.type] == ["int", "float", "str", "bool", "list", "map"]
    assert types["nothing"] == pa.null()


def test_query_arrow_empty_result_keeps_columns_and_errors_match_query(kinds):
    table = kinds.query_arrow("MATCH (n:T) WHERE n.s = 'nope' RETURN n AS node, n.i AS i")
    assert table.num_rows == 0 and table.column_names == ["node", "i"]
    for bad in ["MATCH (n RETURN n", "MATCH (n:T) RETURN n.i / 0 AS z", "RETURN $nope AS p"]:
        with pytest.raises(RuntimeError) as from_query:
            kinds.query(bad)
        with pytest.raises(RuntimeError) as from_arrow:
            kinds.query_arrow(bad)
        assert str(from_arrow.value) == str(from_query.value)


def test_query_arrow_feeds_pandas_polars_and_duckdb(kinds):
    table = kinds.query_arrow("MATCH (n:T) RETURN n AS node, n.i AS i, n.v AS v ORDER BY node")
    frame = table.to_pandas()
    assert list(frame["node"]) == [f"k{i}" for i in range(1, 8)]
    polars = pytest.importorskip("polars")
    assert polars.from_arrow(table)["i"].to_list()[:3] == [1, -2**63, 2**63 - 1]
    duckdb = pytest.importorskip("duckdb")
    result = table
    assert duckdb.sql("select count(*) from result where i is not null").fetchall() == [(3,)]


def test_missing_pyarrow_raises_import_error_naming_the_extra():
    code = ("import sys; sys.modules['pyarrow'] = None\n"
            "from tervane import GraphDb\n"
            "db = GraphDb.open(':memory:')\n"
            "db.insert_node('T', 'a', {})\n"
            "try:\n    db.query_arrow('MATCH (n) RETURN n')\n"
            "except ImportError as e:\n    print(e)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=60, env={**os.environ})
    assert done.returncode == 0, done.stderr
    assert "tervane[arrow]" in done.stdout


# ---- loads -------------------------------------------------------------------------------

PEOPLE = {
    "id": ["p1", "p2", "p3", "p4", "p5"],
    "name": ["Ann", "Bo", None, "Dé", "Eve"],
    "age": [31, None, 45, 28, 50],
    "score": [0.5, 1.25, None, 2.0, -1.0],
    "member": [True, False, True, None, False],
}
VECTORS = [[1.0, 0.0], [0.9, 0.1], [0.0, 1.0], None, [0.7, 0.7]]
KNOWS = {"src": ["p1", "p1", "p2", "p4", "p5"], "dst": ["p2", "p3", "p3", "p5", "p1"]}


def by_ingest_batch(with_vectors):
    db = GraphDb.open(":memory:")
    nodes = []
    for row_idx, key in enumerate(PEOPLE["id"]):
        props = {c: PEOPLE[c][row_idx] for c in PEOPLE if c != "id" and PEOPLE[c][row_idx] is not None}
        if with_vectors and VECTORS[row_idx] is not None:
            props["vec"] = VECTORS[row_idx]
        nodes.append({"key": key, "label": "Person", "props": props})
    edges = [{"edge_type": "KNOWS", "src": s, "dst": d} for s, d in zip(KNOWS["src"], KNOWS["dst"])]
    db.ingest_batch(nodes, edges)
    return db


def graph_of(db):
    keys = sorted(row["k"] for row in db.query("MATCH (n) RETURN n AS k"))
    return {key: (db.node_info(key), db.node_edges(key)) for key in keys}


def people_table(with_vectors):
    columns = dict(PEOPLE)
    if with_vectors:
        columns["vec"] = VECTORS
    return pa.table(columns)


def pyarrow_source(tmp_path):
    return people_table(True), pa.table(KNOWS), True


def reader_source(tmp_path):
    return (people_table(True).to_reader(max_chunksize=2),
            pa.table(KNOWS).to_reader(max_chunksize=3), True)


def polars_source(tmp_path):
    polars = pytest.importorskip("polars")
    return polars.from_arrow(people_table(True)), polars.DataFrame(KNOWS), True


def pandas_source(tmp_path):
    pandas = pytest.importorskip("pandas")
    # Nullable dtypes: a plain int column with a gap would turn into floats.
    frame = pandas.DataFrame(PEOPLE).convert_dtypes()
    frame["vec"] = VECTORS
    frame.index = [10, 11, 12, 13, 14]  # a non-default index must not become a property
    return frame, pandas.DataFrame(KNOWS), True


def parquet_source(tmp_path):
    pq.write_table(people_table(True), tmp_path / "people.parquet", row_group_size=2)
    pq.write_table(pa.table(KNOWS), tmp_path / "knows.parquet")
    return tmp_path / "people.parquet", str(tmp_path / "knows.parquet"), True


def csv_source(tmp_path):
    import pyarrow.csv as pcsv

    pcsv.write_csv(people_table(False), tmp_path / "people.csv")
    pcsv.write_csv(pa.table(KNOWS), tmp_path / "knows.csv")
    return tmp_path / "people.csv", tmp_path / "knows.csv", False


@pytest.mark.parametrize("make", [pyarrow_source, reader_source, polars_source, pandas_source,
                                  parquet_source, csv_source])
def test_loads_give_the_graph_ingest_batch_gives(make, tmp_path, mem):
    nodes, edges, with_vectors = make(tmp_path)
    report = mem.load_nodes(nodes, label="Person", key="id", batch_size=2)
    assert report == {"rows": 5, "inserted": 5}
    report = mem.load_edges(edges, edge_type="KNOWS", src="src", dst="dst", batch_size=2)
    assert report == {"rows": 5, "inserted": 5}
    want = by_ingest_batch(with_vectors)
    assert graph_of(mem) == graph_of(want)
    want.close()


def test_integer_keys_become_decimal_text_and_vectors_serve_vector_rules(mem):
    mem.load_nodes(pa.table({"n": pa.array([1, 2, 3], pa.int32()),
                             "v": pa.array([[1.0, 0.0], [0.99, 0.05], [0.0, 1.0]],
                                           pa.list_(pa.float32()))}),
                   label="Item", key="n")
    mem.load_edges(pa.table({"a": pa.array([1, 2], pa.uint64()), "b": [2, 3]}),
                   edge_type="NEXT", src="a", dst="b")
    assert mem.neighbors("1", "NEXT", "out") == ["2"]
    mem.create_rule({"name": "alike", "src_label": "Item", "dst_label": "Item",
                     "edge_type": "ALIKE", "predicate": {"VectorSimilar": {"field": "v", "min": 0.9}},
                     "max_edges": None})
    assert mem.neighbors("1", "ALIKE", "out") == ["2"]
    assert mem.nearest("Item", "v", [1.0, 0.0], k=1)[0][0] == "1"


def test_progress_reports_committed_rows_and_total(mem):
    seen = []
    mem.load_nodes(people_table(False), label="Person", key="id", batch_size=2,
                   progress=lambda done, total: seen.append((done, total)))
    assert seen == [(2, 5), (4, 5), (5, 5)]


def test_bad_row_names_its_row_and_leaves_exactly_the_earlier_chunks(mem):
    keys = ["a", "b", "c", "d", None, "f", "g"]
    with pytest.raises(ValueError, match=r"load_nodes: row 4: column 'id' is null; "
                                         r"4 rows were committed before it"):
        mem.load_nodes(pa.table({"id": keys, "w": range(7)}), label="N", key="id", batch_size=2)
    assert sorted(r["k"] for r in mem.query("MATCH (n) RETURN n AS k")) == ["a", "b", "c", "d"]

    # A row the database refuses fails its whole chunk, and only that chunk.
    edges = pa.table({"s": ["a", "b", "c", "zz", "d"], "d": ["b", "c", "d", "a", "a"]})
    with pytest.raises(RuntimeError, match=r"rows 2 to 3 \(one commit\) were refused: .*zz.*; "
                                           r"2 rows were committed before them"):
        mem.load_edges(edges, edge_type="L", src="s", dst="d", batch_size=2)
    assert mem.query("MATCH (a)-[:L]->(b) RETURN a, b ORDER BY a") == [
        {"a": "a", "b": "b"}, {"a": "b", "b": "c"}]


@pytest.mark.parametrize("call, error, message", [
    (lambda db: db.load_nodes(pa.table({"k": [1]}), label="N", key="id"), ValueError,
     "no column 'id'"),
    (lambda db: db.load_nodes(pa.table({"id": [1.5]}), label="N", key="id"), ValueError,
     "must hold strings or integers"),
    (lambda db: db.load_nodes(pa.table({"id": ["a"], "t": pa.array([0], pa.timestamp("s"))}),
                              label="N", key="id"), ValueError, "column 't' has type 'tss:'"),
    (lambda db: db.load_nodes(pa.table({"id": ["a"], "u": pa.array([2**64 - 1], pa.uint64())}),
                              label="N", key="id"), ValueError, "does not fit"),
    (lambda db: db.load_nodes(pa.table({"id": ["a"], "l": [[1, None]]}), label="N", key="id"),
     ValueError, "null item"),
    (lambda db: db.load_edges(pa.table({"s": ["a"], "d": ["a"], "w": [1]}), edge_type="E",
                              src="s", dst="d"), ValueError, "extra: 'w'"),
    (lambda db: db.load_nodes("people.json", label="N", key="id"), ValueError,
     ".parquet or .csv"),
    (lambda db: db.load_nodes([{"id": "a"}], label="N", key="id"), TypeError,
     "Arrow C stream"),
    (lambda db: db.load_nodes(pa.table({"id": ["a"]}), label="N", key="id", batch_size=0),
     ValueError, "batch_size"),
    (lambda db: db.load_nodes(pa.table({"id": ["a"]}), key="id"), TypeError, "'label'"),
])
def test_load_errors_change_nothing(mem, call, error, message):
    with pytest.raises(error, match=message):
        call(mem)
    assert mem.stats()["nodes_live"] == 0


# ---- export and import -------------------------------------------------------------------

def fans_graph(db):
    db.load_nodes(pa.table({"id": ["f1", "f2", "f3"], "city": ["Oslo", "Rome", "Oslo"],
                            "tags": [["a"], [], ["b", "c"]],
                            "prefs": [{"a": 1}, None, {"b": True}]}),
                  label="Fan", key="id")
    db.set_prop("f1", "x", 1)
    db.set_prop("f2", "x", "one")
    db.load_nodes(pa.table({"id": ["v1", "v2"], "city": ["Oslo", "Rome"],
                            "about": ["jazz club", "opera house"], "cap": [100, 2000]}),
                  label="Venue", key="id")
    db.insert_node("Odd/Label", "o1", {"n": 1.0})
    db.load_edges(pa.table({"s": ["f1", "f2", "f3"], "d": ["f2", "f3", "o1"]}),
                  edge_type="KNOWS", src="s", dst="d")
    db.create_rule({"name": "same_city", "src_label": "Fan", "dst_label": "Venue",
                    "predicate": {"FieldEqual": {"field": "city"}}, "edge_type": "NEAR",
                    "weight_prop": "score", "max_edges": None})
    db.create_view({"name": "knows_out", "label": "Fan", "view_prop": "n_knows",
                    "source": {"Degree": {"edge_type": "KNOWS", "direction": "Out"}}})
    db.enable_fulltext("Venue", "about")


def test_export_then_import_recreates_data_rules_views_and_full_text(db, tmp_path):
    fans_graph(db)
    manifest = db.export_parquet(tmp_path / "out")
    assert json.loads((tmp_path / "out" / "manifest.json").read_text()) == manifest
    assert manifest["counts"] == {"nodes": 6, "edges": 6, "derived_edges": 3}
    assert {e["label"]: e["file"] for e in manifest["nodes"]} == {
        "Fan": "nodes/Fan.parquet", "Venue": "nodes/Venue.parquet",
        "Odd/Label": "nodes/Odd%2FLabel.parquet"}

    near = pq.read_table(tmp_path / "out" / "edges" / "NEAR.parquet")
    assert near.column_names == ["src", "dst", "derived", "rule", "score"]
    assert set(near.column("derived").to_pylist()) == {True}
    assert set(near.column("rule").to_pylist()) == {"same_city"}
    knows = pq.read_table(tmp_path / "out" / "edges" / "KNOWS.parquet")
    assert knows.column("derived").to_pylist() == [False] * 3
    assert knows.column("rule").to_pylist() == [None] * 3

    with GraphDb.open(tmp_path / "copy") as copy:
        assert copy.import_parquet(tmp_path / "out") == {"nodes": 6, "edges": 3, "rules": 1}
        assert graph_of(copy) == graph_of(db)
        assert copy.rules() == db.rules()
        assert copy.views() == db.views()
        assert copy.fulltext_fields() == db.fulltext_fields()
        assert copy.search_text("Venue", "about", "opera") == db.search_text("Venue", "about", "opera")
        assert copy.stats() == db.stats()
    # ... and it survives a reopen.
    with GraphDb.open(tmp_path / "copy") as copy:
        assert graph_of(copy) == graph_of(db)


def test_duckdb_reads_the_export_and_its_counts_equal_stats(db, tmp_path):
    duckdb = pytest.importorskip("duckdb")
    fans_graph(db)
    db.export_parquet(tmp_path / "out")
    out = (tmp_path / "out").as_posix()
    stats = db.stats()
    [(nodes,)] = duckdb.sql(f"select count(*) from read_parquet('{out}/nodes/*.parquet', "
                            "union_by_name=true)").fetchall()
    [(edges, derived)] = duckdb.sql(
        f"select count(*), count(*) filter (where derived) from "
        f"read_parquet('{out}/edges/*.parquet', union_by_name=true)").fetchall()
    assert (nodes, edges) == (stats["nodes_live"], stats["edges"])
    assert derived == sum(rule["edges"] for rule in stats["rules"])


def test_export_and_import_refuse_what_they_would_damage(db, tmp_path):
    fans_graph(db)
    (tmp_path / "full").mkdir()
    (tmp_path / "full" / "keep.txt").write_text("mine")
    with pytest.raises(FileExistsError, match="not an empty directory"):
        db.export_parquet(tmp_path / "full")
    assert os.listdir(tmp_path / "full") == ["keep.txt"]
    db.export_parquet(tmp_path / "out")
    before = graph_of(db)
    with pytest.raises(RuntimeError, match="not empty"):
        db.import_parquet(tmp_path / "out")
    assert graph_of(db) == before
    with GraphDb.open(":memory:") as other, pytest.raises(FileNotFoundError):
        other.import_parquet(tmp_path / "full")


def test_a_property_named_id_survives_the_export(mem, tmp_path):
    mem.insert_node("T", "a", {"id": 5, "property:id": "taken"})
    mem.insert_node("T", "b", {"id": "b"})
    mem.export_parquet(tmp_path / "out")
    table = pq.read_table(tmp_path / "out" / "nodes" / "T.parquet")
    assert table.column_names == ["id", "property::id", "property:id"]
    with GraphDb.open(":memory:") as copy:
        copy.import_parquet(tmp_path / "out")
        assert graph_of(copy) == graph_of(mem)
