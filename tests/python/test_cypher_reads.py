"""Read queries in the full language: the constructs people write every day, over a small
social graph, with the values the database gives back for each."""

import pytest

from tervane import GraphDb


@pytest.fixture
def social():
    """ann (30) -KNOWS-> bob (25) -KNOWS-> cyd (41); ann -LIKES-> cyd; one City."""
    db = GraphDb.open(":memory:")
    for key, name, age in (("p1", "ann", 30), ("p2", "bob", 25), ("p3", "cyd", 41)):
        db.insert_node("Person", key, {"name": name, "age": age, "tags": [name[0], "x"]})
    db.insert_node("City", "c1", {"name": "Oslo"})
    db.insert_edge("KNOWS", "p1", "p2")
    db.insert_edge("KNOWS", "p2", "p3")
    db.insert_edge("LIKES", "p1", "p3")
    yield db
    db.close()


EVERYDAY = [
    ("RETURN 1 + 1 AS two", [{"two": 2}]),
    ("RETURN 1 + 1", [{"1 + 1": 2}]),
    ("RETURN true AS t, false AS f, null AS n", [{"t": True, "f": False, "n": None}]),
    ("UNWIND [1, 2, 3] AS x RETURN x", [{"x": 1}, {"x": 2}, {"x": 3}]),
    ("// a comment\nRETURN /* inline */ 'a' AS s", [{"s": "a"}]),
    ("MATCH (p:Person) RETURN collect(p.name) AS names", [{"names": ["ann", "bob", "cyd"]}]),
    (
        "MATCH (p:Person) RETURN CASE WHEN p.age > 28 THEN 'old' ELSE 'young' END AS band "
        "ORDER BY band",
        [{"band": "old"}, {"band": "old"}, {"band": "young"}],
    ),
    ("MATCH (p:Person) WHERE p.name STARTS WITH 'b' RETURN p.name", [{"p.name": "bob"}]),
    ("MATCH (p:Person) WHERE p.name =~ 'a.*' RETURN p.name", [{"p.name": "ann"}]),
    ("MATCH (a)-->(b) RETURN a.name, b.name ORDER BY a.name, b.name",
     [{"a.name": "ann", "b.name": "bob"}, {"a.name": "ann", "b.name": "cyd"},
      {"a.name": "bob", "b.name": "cyd"}]),
    ("MATCH (a:Person {name: 'ann'}), (c:City) RETURN a.name AS a, c.name AS c",
     [{"a": "ann", "c": "Oslo"}]),
    ("MATCH (p:Person) RETURN count(DISTINCT p.tags[1]) AS n", [{"n": 1}]),
    ("MATCH (c:City) RETURN labels(c) AS l, toString(1.5) AS s", [{"l": ["City"], "s": "1.5"}]),
    ("MATCH (p:Person {name: 'bob'}) RETURN p {.name, .age, score: p.age * 2} AS m",
     [{"m": {"name": "bob", "age": 25, "score": 50}}]),
    ("MATCH p = (:Person {name: 'ann'})-[:KNOWS*1..2]->(x) RETURN length(p) AS n, x.name "
     "ORDER BY n", [{"n": 1, "x.name": "bob"}, {"n": 2, "x.name": "cyd"}]),
    ("MATCH (p:Person) WHERE exists((p)-[:KNOWS]->()) RETURN p.name ORDER BY p.name",
     [{"p.name": "ann"}, {"p.name": "bob"}]),
    ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:LIKES]->(q) WHERE q.age > 40 } "
     "RETURN p.name", [{"p.name": "ann"}]),
    ("MATCH (a:Person)-[:KNOWS]->(b) RETURN b.name ORDER BY b.age DESC",
     [{"b.name": "cyd"}, {"b.name": "bob"}]),
    ("MATCH (p:Person) RETURN p.name ORDER BY p.age DESC LIMIT 1", [{"p.name": "cyd"}]),
    ("RETURN [x IN range(1, 5) WHERE x % 2 = 1 | x ^ 2] AS odd", [{"odd": [1.0, 9.0, 25.0]}]),
    ("RETURN reduce(s = 0, x IN [1, 2, 3] | s + x) AS total, any(x IN [1, 2] WHERE x > 1) AS a",
     [{"total": 6, "a": True}]),
    ("RETURN 'a' AS x UNION RETURN 'a' AS x UNION RETURN 'b' AS x", [{"x": "a"}, {"x": "b"}]),
    ("RETURN 'a' AS x UNION ALL RETURN 'a' AS x", [{"x": "a"}, {"x": "a"}]),
    ("WITH 2 AS n MATCH (p:Person) WHERE p.age > n * 15 RETURN p.name",
     [{"p.name": "cyd"}]),
    ("OPTIONAL MATCH (z:Zebra) RETURN z", [{"z": None}]),
    ("MATCH (a:Person {name: 'ann'})-[:KNOWS|LIKES]->(b) RETURN b.name ORDER BY b.name",
     [{"b.name": "bob"}, {"b.name": "cyd"}]),
    ("RETURN 0x1F AS h, 1e3 AS e, \"dq\\n\" AS s, [1, 2, 3][1..] AS sl",
     [{"h": 31, "e": 1000.0, "s": "dq\n", "sl": [2, 3]}]),
]


@pytest.mark.parametrize("cypher,expected", EVERYDAY)
def test_everyday_reads(social, cypher, expected):
    assert social.query(cypher) == expected


def test_aggregates_and_percentiles(social):
    rows = social.query(
        "MATCH (p:Person) RETURN min(p.age) AS lo, max(p.age) AS hi, avg(p.age) AS mean, "
        "sum(p.age) AS total, percentileDisc(p.age, 0.5) AS med, stDevP(p.age) AS sd")
    assert rows[0]["lo"] == 25 and rows[0]["hi"] == 41 and rows[0]["total"] == 96
    assert rows[0]["mean"] == pytest.approx(32.0) and rows[0]["med"] == 30
    assert rows[0]["sd"] == pytest.approx(6.683312551921141)


def test_relationships_and_paths_have_one_shape(social):
    rows = social.query("MATCH (a {name: 'ann'})-[r:KNOWS]->(b) RETURN r")
    assert rows == [{"r": {"type": "KNOWS", "src": "p1", "dst": "p2"}}]
    rows = social.query("MATCH p = (a {name: 'ann'})-[:KNOWS]->(b) RETURN p")
    assert rows == [{"p": {"nodes": ["p1", "p2"],
                           "relationships": [{"type": "KNOWS", "src": "p1", "dst": "p2"}]}}]
    table = social.query_arrow("MATCH (a {name: 'ann'})-[r:KNOWS]->(b) RETURN r", None) \
        if hasattr(social, "query_arrow") else None
    if table is not None:
        pa = pytest.importorskip("pyarrow")
        assert pa.table(table).to_pylist() == [
            {"r": {"dst": "p2", "src": "p1", "type": "KNOWS"}}]


def test_far_end_of_variable_length_hop_is_filtered(social):
    rows = social.query("MATCH (a:Person {name: 'ann'})-[:KNOWS*]->(b:City) RETURN b")
    assert rows == []
    rows = social.query("MATCH (a {name: 'ann'})-[:KNOWS*]->(b {name: 'cyd'}) RETURN b.name")
    assert rows == [{"b.name": "cyd"}]


@pytest.mark.parametrize(
    "cypher,message",
    [
        ("CALL db.labels()", "CALL is not supported"),
        ("MATCH (p:Person) WHERE EXISTS { MATCH (p)-->(q) RETURN count(q) } RETURN p",
         "RETURN aggregates, skips or limits"),
        ("RETURN 1 +", "parse"),
        ("RETURN 9223372036854775807 + 1 AS x", "integer overflow"),
        ("RETURN x", "`x`"),
        ("MATCH (n) CREATE (m)", "query_write"),
    ],
)
def test_errors_name_the_problem(social, cypher, message):
    with pytest.raises(RuntimeError, match=message):
        social.query(cypher)


def test_queries_of_the_compiled_path_keep_their_answers(social):
    assert social.query("MATCH (n:Person) RETURN count(*)") == [{"COUNT(*)": 3}]
    assert social.query("MATCH (n:Person {id: 'p2'}) RETURN n") == [{"n": "p2"}]


def test_nulls_inside_lists_reach_python_but_not_arrow(social):
    cypher = "RETURN [1, null] AS xs, {a: null} AS m"
    assert social.query(cypher) == [{"xs": [1, None], "m": {"a": None}}]
    pytest.importorskip("pyarrow")
    with pytest.raises(RuntimeError, match="use query"):
        social.query_arrow(cypher)


def test_compiled_reads_that_meet_a_value_they_cannot_handle_fall_through(social):
    # The compiled path has no rule for list + list, nor for a variable-length hop inside
    # OPTIONAL MATCH; both answers come from the general engine.
    assert social.query("MATCH (p:Person {name: 'ann'}) RETURN p.tags + p.tags AS t") == [
        {"t": ["a", "x", "a", "x"]}]
    rows = social.query("MATCH (p:Person) OPTIONAL MATCH (p)-[:KNOWS*2]->(q) "
                        "RETURN p.name AS p, q.name AS q ORDER BY p")
    assert rows == [{"p": "ann", "q": "cyd"}, {"p": "bob", "q": None}, {"p": "cyd", "q": None}]


def test_with_where_sees_the_variables_before_the_projection(social):
    rows = social.query("MATCH (a:Person)-[r]->(b) WITH b WHERE type(r) = 'LIKES' "
                        "RETURN b.name AS b")
    assert rows == [{"b": "cyd"}]


def test_shortest_paths(social):
    social.insert_edge("KNOWS", "p1", "p3")
    rows = social.query("MATCH p = shortestPath((a {name: 'ann'})-[:KNOWS*]->(c {name: 'cyd'})) "
                        "RETURN length(p) AS n")
    assert rows == [{"n": 1}]
    rows = social.query("MATCH p = allShortestPaths((a {name: 'ann'})-[*]->(c {name: 'cyd'})) "
                        "RETURN [x IN relationships(p) | type(x)] AS t ORDER BY t")
    assert rows == [{"t": ["KNOWS"]}, {"t": ["LIKES"]}]


def test_row_cap_bounds_the_general_engine(social):
    with pytest.raises(RuntimeError, match="intermediate result exceeds 1000000 rows"):
        social.query("UNWIND range(1, 1100000) AS x RETURN count(*) AS n")


def test_repeated_general_reads_use_the_statement_cache(social):
    cypher = "UNWIND $xs AS x RETURN collect(x * 2) AS d"
    for xs in ([1, 2], [3]):
        assert social.query(cypher, {"xs": xs}) == [{"d": [x * 2 for x in xs]}]


def test_a_long_unbounded_path_is_an_error_not_a_crash():
    db = GraphDb.open(":memory:")
    db.ingest_batch([{"label": "N", "key": f"n{i}", "props": {"i": i}} for i in range(1200)])
    db.batch_edges(inserts=[{"edge_type": "NEXT", "src": f"n{i}", "dst": f"n{i + 1}"}
                            for i in range(1199)])
    assert db.query("MATCH (a {i: 0})-[*..5]->(b) RETURN count(b) AS n") == [{"n": 5}]
    for cypher in ("MATCH p = (a {i: 0})-[*]->(b) RETURN count(p) AS n",
                   "MATCH p = shortestPath((a {i: 0})-[*]->(b {i: 1199})) RETURN length(p)"):
        with pytest.raises(RuntimeError, match="exceeds 1000 hops"):
            db.query(cypher)
    db.close()


def test_text_matches_in_the_general_engine(social):
    rows = social.query("MATCH (p:Person) WHERE textMatches(p.name, 'bob OR cyd') "
                        "RETURN collect(p.name) AS names")
    assert rows == [{"names": ["bob", "cyd"]}]


def test_id_in_a_general_pattern_is_the_stored_id_or_else_the_key(social):
    cypher = "MATCH (a {id: $a}), (b {id: $b}) RETURN a.name AS a, b.name AS b"
    assert social.query(cypher, {"a": "p1", "b": "p2"}) == [{"a": "ann", "b": "bob"}]
    social.insert_node("Person", "p9", {"name": "dee", "id": "zz"})
    assert social.query(cypher, {"a": "zz", "b": "p2"}) == [{"a": "dee", "b": "bob"}]
    assert social.query(cypher, {"a": "p9", "b": "p2"}) == []
