"""Views and full-text registrations defined from Python: values against brute force through
every kind of change, replay and snapshots; definition errors; registrations."""

import math
import os

import pytest

from tervane import GraphDb

VIEWS = [
    {"name": "deg_in", "label": "P", "view_prop": "v_deg_in",
     "source": {"Degree": {"edge_type": "KNOWS", "direction": "In"}}},
    {"name": "deg_out", "label": "P", "view_prop": "v_deg_out",
     "source": {"Degree": {"edge_type": "KNOWS", "direction": "Out"}}},
    {"name": "likes_n", "label": "P", "view_prop": "v_likes",
     "source": {"Degree": {"edge_type": "LIKES", "direction": "Out"}}},
] + [
    {"name": f"agg_{agg.lower()}_{direction.lower()}", "label": "P",
     "view_prop": f"v_{agg.lower()}_{direction.lower()}",
     "source": {"NeighborAgg": {"edge_type": "KNOWS", "direction": direction, "agg": agg,
                                "prop": "w"}}}
    for agg in ("Sum", "Avg", "Min", "Max", "Count")
    for direction in ("Out", "In")
]

SAME_GROUP = {"name": "same_g", "src_label": "P", "dst_label": "P",
              "predicate": {"FieldEqual": {"field": "g"}}, "edge_type": "LIKES"}


def expected_value(db, view, key):
    (kind, source), = view["source"].items()
    neighbours = db.neighbors(key, source["edge_type"], source["direction"].lower())
    if kind == "Degree":
        return len(neighbours)
    values = [db.node_info(m)["props"].get(source["prop"]) for m in neighbours]
    present = [v for v in values if v is not None]
    numeric = [float(v) for v in present
               if (isinstance(v, int) and not isinstance(v, bool))
               or (isinstance(v, float) and math.isfinite(v))]
    agg = source["agg"]
    if agg == "Count":
        return len(present)
    if agg == "Sum":
        return float(sum(numeric))
    if not numeric:
        return None
    return {"Avg": sum(numeric) / len(numeric), "Min": min(numeric), "Max": max(numeric)}[agg]


def check_views(db, views=VIEWS):
    keys = [row["k"] for row in db.query("MATCH (n:P) RETURN n AS k ORDER BY k")]
    assert keys
    for view in views:
        for key in keys:
            got = db.node_info(key)["props"].get(view["view_prop"])
            want = expected_value(db, view, key)
            assert got == pytest.approx(want), (view["name"], key)
            assert type(got) is type(want), (view["name"], key)


def test_views_follow_every_change_replay_and_snapshots(db_path):
    db = GraphDb.open(db_path)
    props = {"a": {"w": 1, "g": 1}, "b": {"w": 2.5, "g": 1}, "c": {"w": "x", "g": 2},
             "d": {"g": 2}, "e": {"w": float("nan"), "g": 3}}
    for key, p in props.items():
        db.insert_node("P", key, p)
    for src, dst in [("a", "b"), ("a", "c"), ("c", "a"), ("d", "a"), ("e", "a"), ("a", "d")]:
        db.insert_edge("KNOWS", src, dst)
    db.create_rule(SAME_GROUP)
    for view in reversed(VIEWS):
        db.create_view(view)
    assert db.views() == sorted(VIEWS, key=lambda v: v["name"])
    check_views(db)

    changes = [
        lambda: db.insert_node("P", "f", {"w": 7, "g": 1}),
        lambda: db.insert_edge("KNOWS", "f", "a"),
        lambda: db.set_prop("c", "w", -4),
        lambda: db.set_prop("d", "g", 1),
        lambda: db.delete_edge("KNOWS", "a", "c"),
        lambda: db.rename_node("b", "bb"),
        lambda: db.query_write("MATCH (n {id: 'e'}) DETACH DELETE n"),
        lambda: db.ingest_batch([{"label": "P", "key": "h", "props": {"w": 3, "g": 2}}],
                                [{"edge_type": "KNOWS", "src": "h", "dst": "bb"}]),
    ]
    for change in changes:
        change()
        check_views(db)
    db.close()

    with GraphDb.open(db_path) as db:
        check_views(db)
        db.snapshot()
    with GraphDb.open(db_path) as db:
        check_views(db)
        db.set_prop("a", "w", 10)
        db.insert_edge("KNOWS", "h", "a")
        db.set_prop("h", "g", 1)
        check_views(db)
        # A view created over a snapshot sees the values the snapshot holds.
        late = {"name": "late_sum", "label": "P", "view_prop": "v_late",
                "source": {"NeighborAgg": {"edge_type": "KNOWS", "direction": "Out",
                                           "agg": "Sum", "prop": "w"}}}
        db.create_view(late)
        check_views(db, VIEWS + [late])
        db.delete_view("late_sum")
        assert "v_late" not in db.node_info("a")["props"]
        assert [v["name"] for v in db.views()] == sorted(v["name"] for v in VIEWS)
    with GraphDb.open(db_path) as db:
        check_views(db)


DEGREE = {"edge_type": "E", "direction": "Out"}
BAD_DEFINITIONS = [
    ([], ValueError, "definition must be a dict"),
    ({"label": "P", "view_prop": "x", "source": {"Degree": DEGREE}}, ValueError,
     "missing key `name`"),
    ({"name": 1, "label": "P", "view_prop": "x", "source": {"Degree": DEGREE}}, ValueError,
     "`name` must be a str"),
    ({"name": "v", "label": "P", "view_prop": "x", "source": {"Degree": DEGREE}, "extra": 1},
     ValueError, "unknown key `extra`"),
    ({"name": "v", "label": "P", "view_prop": "x", "source": {"Sideways": {}}}, ValueError,
     "exactly one key"),
    ({"name": "v", "label": "P", "view_prop": "x",
      "source": {"Degree": {"edge_type": "E", "direction": "Up"}}}, ValueError,
     '`direction` must be one of "Out", "In"'),
    ({"name": "v", "label": "P", "view_prop": "x",
      "source": {"NeighborAgg": {"edge_type": "E", "direction": "In", "agg": "Median",
                                 "prop": "w"}}}, ValueError, '`agg` must be one of "Sum"'),
    ({"name": "v", "label": "P", "view_prop": "x", "source": {"Degree": "E"}}, ValueError,
     "source.Degree must be a dict"),
    ({"name": "", "label": "P", "view_prop": "x", "source": {"Degree": DEGREE}}, RuntimeError,
     "view name must not be empty"),
    ({"name": "v", "label": "P", "view_prop": "x",
      "source": {"NeighborAgg": {"edge_type": "E", "direction": "In", "agg": "Sum",
                                 "prop": ""}}}, RuntimeError, "NeighborAgg prop must not be empty"),
    ({"name": "taken", "label": "P", "view_prop": "y", "source": {"Degree": DEGREE}},
     RuntimeError, 'view "taken" already exists'),
    ({"name": "v", "label": "P", "view_prop": "t", "source": {"Degree": DEGREE}}, RuntimeError,
     'view_prop "t" is already used by view "taken"'),
    ({"name": "v", "label": "P", "view_prop": "w", "source": {"Degree": DEGREE}}, RuntimeError,
     'view_prop "w" conflicts with an existing node property'),
]


@pytest.mark.parametrize("definition,error,message", BAD_DEFINITIONS)
def test_definition_errors_log_nothing(db_path, definition, error, message):
    with GraphDb.open(db_path) as db:
        db.insert_node("P", "a", {"w": 1})
        db.create_view({"name": "taken", "label": "P", "view_prop": "t",
                        "source": {"Degree": DEGREE}})
        wal = (db_path / "wal.bin").read_bytes()
        with pytest.raises(error, match=message.replace("(", r"\(")):
            db.create_view(definition)
        assert (db_path / "wal.bin").read_bytes() == wal
        with pytest.raises(RuntimeError, match="nope"):
            db.delete_view("nope")
        assert (db_path / "wal.bin").read_bytes() == wal
        assert [v["name"] for v in db.views()] == ["taken"]


def test_view_property_is_read_only(db):
    db.insert_node("P", "a", {})
    db.create_view({"name": "d", "label": "P", "view_prop": "deg",
                    "source": {"Degree": {"edge_type": "E", "direction": "Out"}}})
    with pytest.raises(RuntimeError, match="managed by view"):
        db.set_prop("a", "deg", 3)


def test_fulltext_registrations_survive_snapshots(db_path):
    with GraphDb.open(db_path) as db:
        db.insert_node("Doc", "d1", {"body": "Running foxes jump"})
        assert db.enable_fulltext("Doc", "body") is True
        assert db.enable_fulltext("Doc", "body") is False
        assert db.enable_fulltext("Doc", "title") is True
        assert db.fulltext_fields() == [("Doc", "body"), ("Doc", "title")]
        assert db.disable_fulltext("Doc", "title") is True
        assert db.disable_fulltext("Doc", "title") is False
        db.snapshot()
    with GraphDb.open(db_path) as db:
        assert db.fulltext_fields() == [("Doc", "body")]
        rows = db.query("MATCH (d:Doc) WHERE textMatches(d.body, 'run') RETURN d AS d")
        assert rows == [{"d": "d1"}]


def test_read_only_handles_refuse_definitions(db_path):
    with GraphDb.open(db_path) as db:
        db.insert_node("P", "a", {})
    before = sorted(os.listdir(db_path))
    with GraphDb.open(db_path, read_only=True) as db:
        for call in (lambda: db.create_view(VIEWS[0]), lambda: db.delete_view("x"),
                     lambda: db.enable_fulltext("P", "f"), lambda: db.disable_fulltext("P", "f")):
            with pytest.raises(RuntimeError, match="database is open read-only"):
                call()
        assert db.views() == [] and db.fulltext_fields() == []
    assert sorted(os.listdir(db_path)) == before
