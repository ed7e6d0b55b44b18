"""Rules managed from Python and the shell: replace, rebuild and delete, each one commit that
survives a reopen."""

import importlib
import io
import json
import sys

import pytest

import tervane
from tervane import GraphDb

LIVES_IN = {"name": "lives_in", "src_label": "Person", "dst_label": "City",
            "edge_type": "LIVES_IN", "predicate": {"KeyMatch": {"field": "city"}},
            "max_edges": None}
SAME_AGE = {"name": "lives_in", "src_label": "Person", "dst_label": "Person",
            "edge_type": "SAME_AGE", "predicate": {"FieldEqual": {"field": "age"}},
            "max_edges": None}


def derived(db):
    rows = db.query("MATCH (a)-[r]->(b) RETURN a, type(r) AS t, b ORDER BY t, a, b")
    return [(r["a"], r["t"], r["b"]) for r in rows]


def town(db):
    db.insert_node("City", "oslo", {})
    db.insert_node("Person", "ann", {"city": "oslo", "age": 30})
    db.insert_node("Person", "bob", {"city": "oslo", "age": 30})
    db.create_rule(LIVES_IN)


def test_replace_rebuild_and_delete_last_across_a_reopen(db_path):
    with GraphDb.open(db_path) as db:
        town(db)
        assert derived(db) == [("ann", "LIVES_IN", "oslo"), ("bob", "LIVES_IN", "oslo")]
        db.replace_rule(SAME_AGE)
        assert [r["name"] for r in db.rules()] == ["lives_in"]
        assert derived(db) == [("ann", "SAME_AGE", "bob"), ("bob", "SAME_AGE", "ann")]
        db.rebuild_rule("lives_in")
        assert derived(db) == [("ann", "SAME_AGE", "bob"), ("bob", "SAME_AGE", "ann")]
    with GraphDb.open(db_path) as db:
        assert db.rules()[0]["edge_type"] == "SAME_AGE"
        db.delete_rule("lives_in")
        assert db.rules() == [] and derived(db) == []
    with GraphDb.open(db_path) as db:
        assert db.rules() == [] and derived(db) == []


def test_a_refused_rule_change_changes_nothing(db_path):
    with GraphDb.open(db_path) as db:
        town(db)
        log = (db_path / "wal.bin").read_bytes()
        for call, arg, message in [
            (db.delete_rule, "nope", 'rule "nope" not found'),
            (db.rebuild_rule, "nope", 'rule "nope" not found'),
            (db.replace_rule, dict(SAME_AGE, name="nope"), 'rule "nope" not found'),
            (db.replace_rule, dict(SAME_AGE, predicate={"FieldEqual": {"field": ""}}),
             "invalid rule: field must not be empty"),
        ]:
            with pytest.raises((RuntimeError, ValueError), match=message):
                call(arg)
        assert (db_path / "wal.bin").read_bytes() == log
        assert derived(db) == [("ann", "LIVES_IN", "oslo"), ("bob", "LIVES_IN", "oslo")]


@pytest.fixture
def session_mod():
    yield importlib.import_module("tervane.shell.session")
    vars(tervane).pop("shell", None)
    for name in [m for m in sys.modules if m.startswith("tervane.shell")]:
        del sys.modules[name]


def test_shell_rule_commands(session_mod):
    db = GraphDb.open(":memory:")
    town(db)
    out, err = io.StringIO(), io.StringIO()
    output = importlib.import_module("tervane.shell.output")
    session = session_mod.Session(db, out, err, fmt=output.Format.TABLE, timing=False,
                                  color_out=False, color_err=False)
    for command in (":rule replace " + json.dumps(SAME_AGE), ":rule rebuild lives_in",
                    ":rule delete lives_in"):
        assert session.run(command), err.getvalue()
    assert not session.run(":rule delete lives_in")
    assert out.getvalue().splitlines() == ["rule lives_in replaced: 2 edges",
                                           "rule lives_in rebuilt: 2 edges",
                                           "rule lives_in deleted"]
    assert 'rule "lives_in" not found' in err.getvalue()
