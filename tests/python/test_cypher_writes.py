"""Write statements in the full language: what a statement changes, what it answers, and that
it changes everything or nothing."""

import pytest

from tervane import GraphDb


def props(db, key):
    return db.query("MATCH (n {id: $k}) RETURN properties(n) AS p", {"k": key})[0]["p"]


def edges(db):
    rows = db.query("MATCH (a)-[r]->(b) RETURN a, type(r) AS t, b ORDER BY a, t, b")
    return [(r["a"], r["t"], r["b"]) for r in rows]


def node_keys(db):
    return sorted(r["n"] for r in db.query("MATCH (n) RETURN n"))


@pytest.fixture
def two():
    db = GraphDb.open(":memory:")
    db.query_write("CREATE (:P {id: 'a', name: 'A', age: 30}), (:P {id: 'b', name: 'B'})")
    yield db
    db.close()


def test_everyday_writes_change_the_graph_as_written(two):
    db = two
    assert db.query_write("MATCH (a {id: 'a'}) MATCH (b {id: 'b'}) CREATE (a)-[:LIKES]->(b)") == [
        {"created": 1, "properties_set": 0, "deleted": 0}]
    assert edges(db) == [("a", "LIKES", "b")]
    # A relationship exists once between two nodes: creating it again changes nothing.
    db.query_write("MATCH (a {id: 'a'}), (b {id: 'b'}) CREATE (a)-[:LIKES]->(b)")
    assert edges(db) == [("a", "LIKES", "b")]

    db.query_write("CREATE (n:P {id: $id, tags: $tags})", {"id": "c", "tags": ["x", "y"]})
    assert props(db, "c") == {"id": "c", "tags": ["x", "y"]}

    rows = db.query_write("MATCH (p {id: 'a'}) SET p.flag = true, p += {x: 1, name: 'Ann'} "
                          "REMOVE p.age RETURN p.flag AS f, p.age AS age")
    assert rows == [{"f": True, "age": None}]
    assert props(db, "a") == {"flag": True, "id": "a", "name": "Ann", "x": 1}
    # Null removes; `=` replaces every property.
    db.query_write("MATCH (p {id: 'a'}) SET p.x = null, p.flag = $none", {"none": None})
    assert props(db, "a") == {"id": "a", "name": "Ann"}
    db.query_write("MATCH (p {id: 'b'}) SET p = {name: 'Bee', n: 2}")
    assert db.query("MATCH (p:P) WHERE p.name = 'Bee' RETURN p, properties(p) AS q") == [
        {"p": "b", "q": {"n": 2, "name": "Bee"}}]
    # String concatenation in SET.
    db.query_write("MATCH (p {id: 'a'}) SET p.name = p.name + '!'")
    assert props(db, "a")["name"] == "Ann!"

    assert db.query_write("MATCH (n {id: 'a'}) DETACH DELETE n") == [
        {"created": 0, "properties_set": 0, "deleted": 2}]
    assert node_keys(db) == ["b", "c"] and edges(db) == []


def test_generated_keys_are_fresh_logged_and_returned(db_path):
    with GraphDb.open(db_path) as db:
        # A user key shaped like a generated one is never handed out again.
        db.insert_node("P", "_:0", {})
        rows = db.query_write("UNWIND range(1, 3) AS i CREATE (n:P {i: i}) RETURN n, n.i AS i")
        keys = [r["n"] for r in rows]
        assert [r["i"] for r in rows] == [1, 2, 3]
        assert len(set(keys)) == 3 and "_:0" not in keys
        assert all(k.startswith("_:") for k in keys)
        more = db.query_write("CREATE (n:P) RETURN n")[0]["n"]
        assert more not in keys
    # The keys are in the log like any key: a reopen finds the same nodes.
    with GraphDb.open(db_path) as db:
        got = db.query("MATCH (n:P) WHERE n.i IS NOT NULL RETURN n, n.i AS i ORDER BY i")
        assert [r["n"] for r in got] == keys


def test_a_non_string_id_is_refused(two):
    with pytest.raises(RuntimeError, match="requires a string 'id' property"):
        two.query_write("CREATE (:P {id: 7})")
    with pytest.raises(RuntimeError, match="`id` is the node's key and must be a string"):
        two.query_write("CREATE (:P {id: 7, ok: true})")


def test_unwind_merge_is_the_bulk_load_idiom(two):
    db = two
    rows = [{"id": "a", "age": 31}, {"id": "n1", "age": 5}, {"id": "n1", "city": "Oslo"},
            {"id": "n2", "age": None}]
    summary = db.query_write("UNWIND $rows AS row MERGE (n:P {id: row.id}) SET n += row",
                             {"rows": rows})
    # A MERGE sees what earlier rows created: n1 is created once.
    assert summary[0]["created"] == 2
    assert props(db, "a") == {"age": 31, "id": "a", "name": "A"}
    assert props(db, "n1") == {"age": 5, "city": "Oslo", "id": "n1"}
    assert props(db, "n2") == {"id": "n2"}

    edges_in = [{"src": "a", "dst": "n1"}, {"src": "n1", "dst": "n2"}]
    db.query_write("UNWIND $rows AS r MATCH (a:P {id: r.src}) MATCH (b:P {id: r.dst}) "
                   "CREATE (a)-[:T]->(b)", {"rows": edges_in})
    assert edges(db) == [("a", "T", "n1"), ("n1", "T", "n2")]


def test_merge_matches_every_property_and_runs_on_create_or_on_match(two):
    db = two
    q = ("MERGE (n:Q {k: 1, j: 'x'}) ON CREATE SET n.c = 1 ON MATCH SET n.m = n.c + 1 "
         "RETURN n.c AS c, n.m AS m")
    assert db.query_write(q) == [{"c": 1, "m": None}]
    assert db.query_write(q) == [{"c": 1, "m": 2}]
    assert db.query("MATCH (n:Q) RETURN count(*) AS c") == [{"c": 1}]
    # Another value of one property is another node.
    db.query_write("MERGE (n:Q {k: 2, j: 'x'})")
    assert db.query("MATCH (n:Q) RETURN count(*) AS c") == [{"c": 2}]

    rel = "MATCH (a {id: 'a'}), (b {id: 'b'}) MERGE (a)-[r:KNOWS]->(b) RETURN type(r) AS t"
    assert db.query_write(rel) == [{"t": "KNOWS"}]
    assert db.query_write(rel) == [{"t": "KNOWS"}]
    assert edges(db) == [("a", "KNOWS", "b")]
    # A relationship pattern whose end is not bound creates that end with it.
    db.query_write("MATCH (a {id: 'a'}) MERGE (a)-[:OWNS]->(:Pet {name: 'rex'})")
    db.query_write("MATCH (a {id: 'a'}) MERGE (a)-[:OWNS]->(:Pet {name: 'rex'})")
    assert db.query("MATCH (:P)-[:OWNS]->(p:Pet) RETURN p.name AS n") == [{"n": "rex"}]


def test_first_dialect_statements_keep_their_answers(two):
    """The compiled forms answer as before: MERGE on one key uses its value as the key
    whatever the property's name, a keyed CREATE chain counts nodes only."""
    db = two
    assert db.query_write("MERGE (n:P {name: 'k1'})") == [
        {"created": 1, "properties_set": 0, "deleted": 0}]
    assert props(db, "k1") == {"name": "k1"}
    assert db.query_write("CREATE (x:P {id: 'x'})-[:K]->(y:P {id: 'y'})")[0]["created"] == 2


@pytest.mark.parametrize(
    "statement,message",
    [
        # The third row's key is taken: the first two creations are dropped with it.
        ("UNWIND ['n1', 'n2', 'a'] AS k CREATE (:P {id: k})", "already exists"),
        # A node deleted without DETACH keeps an edge: its property change goes too.
        ("MATCH (a {id: 'a'}) SET a.age = 99 WITH a MATCH (b {id: 'b'}) DELETE b",
         "would not see"),
        ("MATCH (a {id: 'a'}) SET a.age = 99 DELETE a",
         "Cannot delete node `a` because it still has incident edges"),
        ("CREATE (:P {id: 'n1'}) WITH 1 AS x MATCH (m) RETURN m", "would not see"),
        ("MATCH (a {id: 'a'}) SET a.v = [1, null]", "cannot hold a list with null"),
        ("MATCH (a {id: 'a'}) SET a:Other", "keeps the one label"),
        ("MATCH (a {id: 'a'})-[r:LIKES]->() SET r += {w: 1}", "relationship properties"),
        ("MATCH (a {id: 'a'}) CREATE (a)-[:T {w: 1}]->(:P)", "relationship properties"),
        ("MATCH (a)-[r:DERIVED]->(b) DELETE r",
         "cannot delete derived edge; retract via the rule or change the property"),
        ("MATCH (n {id: 'a'}) SET n.label_count = 3", "view"),
        ("MERGE (n:Q {id: 'a'}) ON CREATE SET n.c = n.c + 1", "a key names one node"),
    ],
)
def test_a_failing_statement_changes_nothing(db_path, statement, message):
    with GraphDb.open(db_path) as db:
        db.query_write("CREATE (:P {id: 'a', age: 1, ref: 'b'})-[:LIKES]->(:P {id: 'b'})")
        db.create_rule({"name": "refs", "src_label": "P", "dst_label": "P",
                        "edge_type": "DERIVED", "predicate": {"KeyMatch": {"field": "ref"}},
                        "max_edges": None})
        db.create_view({"name": "lc", "label": "P", "view_prop": "label_count",
                        "source": {"Degree": {"edge_type": "LIKES", "direction": "Out"}}})
        before = (node_keys(db), edges(db), props(db, "a"))
        log = (db_path / "wal.bin").read_bytes()
        with pytest.raises(RuntimeError, match=message):
            db.query_write(statement)
        assert (node_keys(db), edges(db), props(db, "a")) == before
        assert (db_path / "wal.bin").read_bytes() == log


def test_node_delete_of_many_nodes_is_one_commit(db_path):
    with GraphDb.open(db_path) as db:
        db.query_write("UNWIND range(1, 5) AS i CREATE (:P {id: 'n' + toString(i)})")
        size = (db_path / "wal.bin").stat().st_size
        assert db.query_write("MATCH (n:P) DELETE n") == [
            {"created": 0, "properties_set": 0, "deleted": 5}]
        one_frame = (db_path / "wal.bin").stat().st_size - size
        db.query_write("UNWIND range(1, 5) AS i CREATE (:P {id: 'n' + toString(i)})")
        size = (db_path / "wal.bin").stat().st_size
        db.query_write("MATCH (n {id: 'n1'}) DELETE n")
        # Five deletions in one frame cost less than five single-node frames.
        assert one_frame < 5 * ((db_path / "wal.bin").stat().st_size - size)
    with GraphDb.open(db_path) as db:
        assert node_keys(db) == ["n2", "n3", "n4", "n5"]


def test_parameters_as_dicts_lists_and_nulls(two):
    db = two
    assert db.query_with_params("RETURN $x AS x", {"x": 1}) == [{"x": 1}]
    assert db.query_with_params("RETURN $x AS x", [("x", 1)]) == [{"x": 1}]
    assert db.query("RETURN $x IS NULL AS n, $l AS l", {"x": None, "l": [1, None]}) == [
        {"n": True, "l": [1, None]}]
    db.query_write("CREATE (:P {id: $id, gone: $g})", [("id", "z"), ("g", None)])
    assert props(db, "z") == {"id": "z"}
    with pytest.raises(TypeError, match="params"):
        db.query_write("CREATE (:P {id: 'q'})", "nope")


def test_execute_runs_reads_and_writes(db_path):
    with GraphDb.open(db_path) as db:
        assert db.execute("CREATE (n:P {name: $n}) RETURN n.name AS name", {"n": "x"}) == [
            {"name": "x"}]
        assert db.execute("MATCH (n:P) RETURN n.name AS name") == [{"name": "x"}]
        assert db.execute("MATCH (n:P) SET n.v = 1")[0]["properties_set"] == 1
    with GraphDb.open(db_path, read_only=True) as ro:
        assert ro.execute("MATCH (n:P) RETURN n.v AS v") == [{"v": 1}]
        with pytest.raises(Exception):
            ro.execute("MATCH (n:P) SET n.v = 2")


def test_foreach_and_delete_of_paths(two):
    db = two
    db.query_write("FOREACH (i IN [1, 2] | CREATE (:Box {i: i})-[:HAS]->(:Item {i: i}))")
    assert db.query("MATCH (b:Box)-[:HAS]->(i:Item) RETURN b.i AS b, i.i AS i ORDER BY i") == [
        {"b": 1, "i": 1}, {"b": 2, "i": 2}]
    summary = db.query_write("MATCH p = (:Box {i: 1})-[:HAS]->() DELETE p")
    # The path's relationship and both its nodes.
    assert summary[0]["deleted"] == 3
    assert db.query("MATCH (i:Item) RETURN i.i AS i") == [{"i": 2}]


def test_a_pattern_id_follows_ids_changed_by_writes(two):
    db = two
    # The general engine (collect) reads `{id: v}` as the stored id, or the key without one.
    find = "MATCH (n {id: $v}) RETURN collect(n) AS n"
    assert db.query(find, {"v": "b"}) == [{"n": ["b"]}]
    db.query_write("MATCH (n {id: 'b'}) SET n.id = 'zz'")
    assert db.query(find, {"v": "zz"}) == [{"n": ["b"]}]
    assert db.query(find, {"v": "b"}) == [{"n": []}]
    db.query_write("UNWIND ['c', 'd'] AS k MERGE (:P {id: k})")
    assert db.query(find, {"v": "d"}) == [{"n": ["d"]}]
    assert db.query(find, {"v": "zz"}) == [{"n": ["b"]}]
