"""GraphDb: queries and their parameters, write statements, rules, explanations, batches."""

import pytest

from tervane import GraphDb

ANY_FORM = "params must be a dict or a list of (name, value) tuples"


class TestQueryParams:
    def test_dict_and_tuple_list_pass_the_same_params(self, people):
        cypher = "MATCH (n:Person) WHERE n.age > $min RETURN n ORDER BY n"
        expected = [{"n": "b"}, {"n": "c"}]
        assert people.query(cypher, {"min": 15}) == expected
        assert people.query(cypher, [("min", 15)]) == expected
        assert people.query(cypher, params=[("min", 15)]) == expected
        assert people.query_with_params(cypher, [("min", 15)]) == expected

    def test_later_duplicate_name_wins(self, people):
        rows = people.query("MATCH (n:Person) WHERE n.age = $x RETURN n", [("x", 10), ("x", 20)])
        assert rows == [{"n": "b"}]

    def test_no_params(self, people):
        assert people.query("MATCH (n:Person) RETURN count(*) AS c") == [{"c": 3}]
        assert people.query("MATCH (n:Person) RETURN count(*) AS c", None) == [{"c": 3}]

    @pytest.mark.parametrize(
        "params,message",
        [
            (("x", 1), ANY_FORM),
            ("x", ANY_FORM),
            ([["x", 1]], ANY_FORM),
            ([("a", 1, 2)], "each param tuple must have exactly 2 elements"),
            ([("a",)], "each param tuple must have exactly 2 elements"),
            ({1: 1}, "params dict keys must be str"),
        ],
    )
    def test_query_rejects(self, people, params, message):
        with pytest.raises(TypeError) as raised:
            people.query("RETURN 1 AS one", params)
        assert str(raised.value) == message

    @pytest.mark.parametrize(
        "params,message",
        [
            ([["x", 1]], "params must be a list of (name, value) tuples"),
            ([("a", 1, 2)], "each param must be a (name, value) tuple"),
            ([("x", 2**64)], "int does not fit in i64"),
        ],
    )
    def test_query_with_params_rejects(self, people, params, message):
        with pytest.raises(TypeError) as raised:
            people.query_with_params("RETURN 1 AS one", params)
        assert str(raised.value) == message

    def test_tuple_list_methods_take_a_dict_too(self, people):
        assert people.query_with_params("RETURN $x AS one", {"x": 1}) == [{"one": 1}]
        rows = people.query_write("MATCH (n:Person {id: 'a'}) SET n.age = $age", {"age": 7})
        assert rows == [{"created": 0, "properties_set": 1, "deleted": 0}]

    def test_param_names_must_be_str(self, people):
        with pytest.raises(TypeError):
            people.query("RETURN 1 AS one", [(1, 1)])


class TestQueryResults:
    def test_rows_follow_column_order_with_none_for_null(self, people):
        rows = people.query(
            "MATCH (n:Person) OPTIONAL MATCH (n)-[:KNOWS]->(m) "
            "RETURN n.age AS age, m, n.missing AS gone ORDER BY age"
        )
        assert [list(row) for row in rows] == [["age", "m", "gone"]] * 3
        assert rows == [
            {"age": 10, "m": "b", "gone": None},
            {"age": 20, "m": None, "gone": None},
            {"age": 30, "m": None, "gone": None},
        ]

    def test_no_rows_is_an_empty_list(self, people):
        assert people.query("MATCH (n:Missing) RETURN n") == []

    def test_values_come_back_typed(self, db):
        db.insert_node("L", "k", {"f": 1.5, "b": False, "l": [1, "x"], "m": {"z": 1}})
        rows = db.query("MATCH (n:L) RETURN n.f AS f, n.b AS b, n.l AS l, n.m AS m")
        assert rows == [{"f": 1.5, "b": False, "l": [1, "x"], "m": {"z": 1}}]
        assert type(rows[0]["b"]) is bool

    @pytest.mark.parametrize(
        "cypher,stage",
        [
            ("MATCH (n) RETURN n;", "lex: "),
            ("MATCH (n RETURN n", "parse: "),
            ("MATCH (n) WHERE n.age = $nope RETURN n", "execute: missing parameter `nope`"),
        ],
    )
    def test_query_errors_carry_the_bare_detail(self, people, cypher, stage):
        with pytest.raises(RuntimeError) as raised:
            people.query(cypher)
        assert str(raised.value).startswith(stage)
        assert "query error" not in str(raised.value)


class TestQueryWrite:
    def test_create_returns_the_summary_row(self, db):
        rows = db.query_write("CREATE (p:Person {id: 'p1', age: 41})")
        assert rows == [{"created": 1, "properties_set": 0, "deleted": 0}]
        assert db.node_info("p1") == {
            "key": "p1",
            "label": "Person",
            "props": {"age": 41, "id": "p1"},
        }

    def test_params_reach_the_statement(self, people):
        rows = people.query_write("MATCH (n:Person {id: 'a'}) SET n.age = $age", [("age", 41)])
        assert rows == [{"created": 0, "properties_set": 1, "deleted": 0}]
        assert people.node_info("a")["props"]["age"] == 41

    def test_set_with_return_rows(self, people):
        rows = people.query_write("MATCH (n:Person {id: 'a'}) SET n.age = 11 RETURN n.age, n")
        assert rows == [{"n.age": 11, "n": "a"}]

    def test_failure_raises_and_writes_nothing(self, people):
        with pytest.raises(RuntimeError, match="^duplicate node key: a$"):
            people.query_write("CREATE (x:Person {id: 'z'})-[:KNOWS]->(y:Person {id: 'a'})")
        assert people.node_info("z") is None


def same_city_rule(**extra):
    rule = {
        "name": "same_city",
        "src_label": "Fan",
        "dst_label": "Venue",
        "predicate": {"FieldEqual": {"field": "city"}},
        "edge_type": "NEAR",
    }
    rule.update(extra)
    return rule


@pytest.fixture
def fans(db):
    """One Fan and 40 Venues, all in the same city."""
    db.ingest_batch(
        [{"key": "fan", "label": "Fan", "props": {"city": "Oslo"}}]
        + [{"key": f"v{i:02}", "label": "Venue", "props": {"city": "Oslo"}} for i in range(40)]
    )
    return db


class TestCreateRule:
    @pytest.mark.parametrize(
        "extra,edges",
        [({}, 32), ({"max_edges": 5}, 5), ({"max_edges": None}, 40)],
    )
    def test_edge_budget(self, fans, extra, edges):
        fans.create_rule(same_city_rule(**extra))
        [rule] = fans.stats()["rules"]
        assert rule["name"] == "same_city" and rule["edges"] == edges
        assert list(rule) == ["name", "edges", "tripped", "fires", "approximate"]
        assert rule["tripped"] is False and rule["approximate"] is False

    def test_rule_survives_reopen(self, db_path):
        with GraphDb.open(db_path) as db:
            db.insert_node("Fan", "f", {"city": "Rome"})
            db.insert_node("Venue", "v", {"city": "Rome"})
            db.create_rule(same_city_rule())
        with GraphDb.open(db_path) as db:
            assert db.neighbors("f", "NEAR", "out") == ["v"]
            db.set_prop("v", "city", "Pisa")
            assert db.neighbors("f", "NEAR", "out") == []

    @pytest.mark.parametrize(
        "rule",
        [
            {"name": "r"},
            same_city_rule(predicate={"Nope": {"field": "city"}}),
            same_city_rule(max_edges="many"),
            "not a rule object",
        ],
    )
    def test_mismatch_is_value_error(self, db, rule):
        with pytest.raises(ValueError) as raised:
            db.create_rule(rule)
        assert str(raised.value).startswith("create_rule JSON does not match RuleDef: ")
        assert len(str(raised.value)) > len("create_rule JSON does not match RuleDef: ")

    def test_unserialisable_rule_keeps_the_json_error(self, db):
        with pytest.raises(TypeError):
            db.create_rule(same_city_rule(extra={1, 2}))

    def test_invalid_and_duplicate_rules_are_runtime_errors(self, fans):
        fans.create_rule(same_city_rule())
        with pytest.raises(RuntimeError, match="^invalid rule: .*already exists"):
            fans.create_rule(same_city_rule())


class TestExplain:
    def test_explanation_shape(self, fans):
        fans.create_rule(same_city_rule(weight_prop="score", max_edges=None))
        [why] = fans.explain("fan", "v07")
        assert list(why) == ["rule", "edge_type", "src_key", "dst_key", "weight", "predicate"]
        assert why == {
            "rule": "same_city",
            "edge_type": "NEAR",
            "src_key": "fan",
            "dst_key": "v07",
            "weight": 1.0,
            "predicate": {
                "kind": "field_equal",
                "fields": ["city"],
                "min": None,
                "tolerance": None,
                "km": None,
                "parts": None,
            },
        }
        assert fans.explain("v07", "fan") == [why]
        derived = [e for e in fans.node_edges("v07") if e["derived"]]
        assert derived == [
            {"edge_type": "NEAR", "src_key": "fan", "dst_key": "v07", "derived": True}
        ]

    def test_nested_predicate_summary(self, fans):
        fans.create_rule(
            same_city_rule(
                predicate={
                    "All": [
                        {"FieldEqual": {"field": "city"}},
                        {"Any": [{"NumericWithin": {"field": "size", "tolerance": 2.5}}]},
                    ]
                }
            )
        )
        for key in ("fan", "v01"):
            fans.set_prop(key, "size", 3)
        [why] = fans.explain("fan", "v01")
        summary = why["predicate"]
        assert why["weight"] is None
        assert summary["kind"] == "all" and summary["fields"] == ["city", "size"]
        assert [part["kind"] for part in summary["parts"]] == ["field_equal", "any"]
        assert summary["parts"][1]["parts"][0]["tolerance"] == 2.5

    def test_no_derived_edges_and_missing_keys(self, fans):
        assert fans.explain("v01", "v02") == []
        with pytest.raises(RuntimeError, match="^node key not found: zz$"):
            fans.explain("fan", "zz")


class TestIngestBatch:
    def test_report_and_commit(self, db):
        report = db.ingest_batch(
            [
                {"key": "a", "label": "P", "props": {"n": 1}},
                {"key": "b", "label": "P", "props": {}},
            ],
            [{"edge_type": "T", "src": "a", "dst": "b"}] * 2,
        )
        assert list(report) == [
            "inserted",
            "edges_inserted",
            "row_errors",
            "rules_created",
            "skipped_fk_fields",
        ]
        assert report == {
            "inserted": 2,
            "edges_inserted": 1,
            "row_errors": [],
            "rules_created": [],
            "skipped_fk_fields": [],
        }
        again = db.ingest_batch([], [{"edge_type": "T", "src": "a", "dst": "b"}])
        assert again["inserted"] == 0 and again["edges_inserted"] == 0

    @pytest.mark.parametrize(
        "nodes,edges,error,message",
        [
            ([{"key": "a", "label": "L"}], None, ValueError, "node dict missing 'props'"),
            ([{"label": "L", "props": {}}], None, ValueError, "node dict missing 'key'"),
            ([{"key": "a", "props": {}}], None, ValueError, "node dict missing 'label'"),
            (["a"], None, TypeError, "each node must be a dict {key, label, props}"),
            ([{"key": "a", "label": "L", "props": []}], None, TypeError,
             "node 'props' must be a dict"),
            ([], [("T", "a", "b")], TypeError, "each edge must be a dict {edge_type, src, dst}"),
            ([], [{"src": "a", "dst": "b"}], ValueError, "edge dict missing 'edge_type'"),
            ([], [{"edge_type": "T", "dst": "b"}], ValueError, "edge dict missing 'src'"),
            ([], [{"edge_type": "T", "src": "a"}], ValueError, "edge dict missing 'dst'"),
        ],
    )
    def test_malformed_items(self, db, nodes, edges, error, message):
        good = {"key": "ok", "label": "L", "props": {}}
        with pytest.raises(error) as raised:
            db.ingest_batch([good] + nodes, edges)
        assert str(raised.value) == message
        assert db.node_info("ok") is None

    def test_malformed_items_fail_before_the_lock(self, db):
        db.close()
        with pytest.raises(ValueError, match="missing 'props'"):
            db.ingest_batch([{"key": "a", "label": "L"}])

    def test_wrong_field_and_argument_types(self, db):
        with pytest.raises(TypeError, match="key"):
            db.ingest_batch([{"key": 1, "label": "L", "props": {}}])
        with pytest.raises(TypeError, match="nodes"):
            db.ingest_batch({"key": "a", "label": "L", "props": {}})
        with pytest.raises(TypeError, match="edges"):
            db.ingest_batch([], {})

    def test_missing_endpoint_rejects_the_whole_batch(self, db):
        with pytest.raises(RuntimeError, match="^node key not found: zz$"):
            db.ingest_batch(
                [{"key": "a", "label": "L", "props": {}}],
                [{"edge_type": "T", "src": "a", "dst": "zz"}],
            )
        assert db.node_info("a") is None
        assert db.stats()["nodes_live"] == 0

    def test_batch_survives_reopen(self, db_path):
        with GraphDb.open(db_path) as db:
            db.ingest_batch(
                [{"key": f"n{i}", "label": "L", "props": {"i": i}} for i in range(50)],
                [{"edge_type": "NEXT", "src": f"n{i}", "dst": f"n{i + 1}"} for i in range(49)],
            )
        with GraphDb.open(db_path) as db:
            assert db.stats()["edges"] == 49
            assert db.neighbors("n10", "NEXT", "in") == ["n9"]


class TestBatchEdges:
    def test_counts_are_the_items_given(self, people):
        edge = {"edge_type": "KNOWS", "src": "a", "dst": "b"}
        assert people.batch_edges(inserts=[edge, edge]) == {"edges_inserted": 2, "edges_deleted": 0}
        assert people.stats()["edges"] == 1
        missing = {"edge_type": "KNOWS", "src": "c", "dst": "a"}
        assert people.batch_edges(deletes=[edge, missing]) == {
            "edges_inserted": 0,
            "edges_deleted": 2,
        }
        assert people.stats()["edges"] == 0
        assert people.batch_edges() == {"edges_inserted": 0, "edges_deleted": 0}

    def test_inserts_then_deletes_in_one_commit(self, people):
        people.batch_edges(
            inserts=[{"edge_type": "KNOWS", "src": "b", "dst": "c"}],
            deletes=[{"edge_type": "KNOWS", "src": "a", "dst": "b"}],
        )
        assert people.neighbors("b", "KNOWS", "out") == ["c"]
        assert people.neighbors("a", "KNOWS", "out") == []

    def test_rule_owned_delete_rejects_everything(self, fans):
        fans.create_rule(same_city_rule(max_edges=None))
        fans.insert_node("Venue", "solo", {"city": "Bergen"})
        with pytest.raises(RuntimeError, match="rule-owned"):
            fans.batch_edges(
                inserts=[{"edge_type": "USER", "src": "fan", "dst": "solo"}],
                deletes=[{"edge_type": "NEAR", "src": "fan", "dst": "v00"}],
            )
        assert fans.neighbors("fan", "USER", "out") == []
        assert "v00" in fans.neighbors("fan", "NEAR", "out")

    def test_items_are_checked(self, people):
        with pytest.raises(ValueError, match="^edge dict missing 'dst'$"):
            people.batch_edges(deletes=[{"edge_type": "KNOWS", "src": "a"}])
        with pytest.raises(TypeError, match="inserts"):
            people.batch_edges(inserts=("x",))


class TestInsertEdgeUpsert:
    def test_creates_missing_endpoints(self, db):
        report = db.insert_edge_upsert("T", "x", "y", "Stub")
        assert report == {"nodes_created": 2, "edge_inserted": True}
        assert db.node_info("x") == {"key": "x", "label": "Stub", "props": {}}
        assert db.insert_edge_upsert("T", "x", "y", "Stub") == {
            "nodes_created": 0,
            "edge_inserted": False,
        }
        assert db.insert_edge_upsert("T", "y", "z", "Other") == {
            "nodes_created": 1,
            "edge_inserted": True,
        }
        assert db.node_info("y")["label"] == "Stub"
        assert db.node_info("z")["label"] == "Other"


def test_rules_lists_definitions_that_create_them_again(db, tmp_path):
    definitions = [
        {"name": "near", "src_label": "City", "dst_label": "City", "edge_type": "NEAR",
         "predicate": {"All": [{"GeoRadius": {"field": "loc", "km": 60.5}},
                               {"Any": [{"FieldEqual": {"field": "tz"}},
                                        {"NumericWithin": {"field": "pop", "tolerance": 2}}]}]},
         "weight_prop": "closeness", "max_edges": 6},
        {"name": "home", "src_label": "Person", "dst_label": "City", "edge_type": "LIVES_IN",
         "predicate": {"KeyMatch": {"field": "city"}}},
        {"name": "via", "src_label": "P", "dst_label": "Q", "edge_type": "LINK",
         "predicate": {"FieldEqual": {"field": "x"}}, "via_label": "C", "via_edge": "WORKS",
         "via_dir": "In", "max_edges": None},
        {"name": "alike", "src_label": "Item", "dst_label": "Item", "edge_type": "ALIKE",
         "predicate": {"VectorSimilar": {"field": "v", "min": 0.9}}, "approximate": True},
    ]
    for definition in definitions:
        db.create_rule(definition)
    listed = db.rules()
    assert [r["name"] for r in listed] == ["alike", "home", "near", "via"]
    assert listed[1] == {"name": "home", "src_label": "Person", "dst_label": "City",
                         "predicate": {"KeyMatch": {"field": "city"}}, "edge_type": "LIVES_IN",
                         "weight_prop": None, "max_edges": 1, "approximate": False,
                         "via_label": None, "via_edge": None, "via_dir": None}
    assert listed[2]["predicate"] == definitions[0]["predicate"]
    assert listed[0]["approximate"] and listed[3]["via_dir"] == "In"
    with GraphDb.open(tmp_path / "other") as other:
        for rule in listed:
            other.create_rule(rule)
        assert other.rules() == listed
